// The recorders that read Java String[] arrays (SQL, NoSQL, request parameters), as sequences of
// calls on one node with the lists they leave behind. Built twice: on a real JNIEnv of the
// in-process JVM, and on the fake JNIEnv of FakeJni.h for the sanitizer runs, where a list freed
// twice or a string buffer never released fails the test.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RecorderFixture.h"

#ifdef RECORDERS_REAL_JVM
#include "InProcessJvm.h"
#else
#include "FakeJni.h"
#endif

using namespace QUORVELLE;
using recorderstest::InfoLine;

namespace {

// Element texts of one Java array; nullopt elements are null references.
using Elements = std::vector<std::optional<std::string>>;
// A whole array argument; nullopt is a null array.
using ArrayArg = std::optional<Elements>;

#ifdef RECORDERS_REAL_JVM
// The JVM's own checks make a misused JNI call (a null array handed to GetArrayLength, say) a
// fatal error instead of undefined behaviour.
const bool kCheckedJni = (testsupport::InProcessJvm::addOption("-Xcheck:jni"), true);

// Makes the Java arrays on the real JVM. A local frame spans the object's life, so the references
// made during a test go away together when it ends.
class Arrays {
public:
    // The frame reserves room for at least 64 local references. It must be popped on the same
    // thread, which the destructor does.
    Arrays() : env_(testsupport::InProcessJvm::env()) { env_->PushLocalFrame(64); }
    ~Arrays() { env_->PopLocalFrame(nullptr); }
    JNIEnv* env() { return env_; }
    jobjectArray make(const ArrayArg& arg) {
        if (!arg) return nullptr;
        std::vector<const char*> items;
        // The pointers borrow from the strings in arg, so arg has to stay alive until the Java
        // array is built. An unset element becomes a null pointer and then a null reference.
        for (const auto& e : *arg) items.push_back(e ? e->c_str() : nullptr);
        return testsupport::newStringArrayWithNulls(env_, items);
    }
    // The JVM build can only tell that no exception was left pending; reference and buffer counts
    // are checked in the fake build.
    void expectBalanced() { EXPECT_FALSE(env_->ExceptionCheck()); }

private:
    JNIEnv* env_;
};
#else
// The same interface over the fake environment, so the tests below compile unchanged in both
// builds. Here a null array argument also becomes a null reference, while an empty one becomes a
// real array of length 0; the recorders treat the two differently.
class Arrays {
public:
    JNIEnv* env() { return jni_.env(); }
    jobjectArray make(const ArrayArg& arg) { return arg ? jni_.array(*arg) : nullptr; }
    // Both counters are back at 0 only when the recorders paired each element reference with a
    // delete and each character buffer with a release.
    void expectBalanced() {
        EXPECT_EQ(jni_.liveElementRefs(), 0) << "element references left behind";
        EXPECT_EQ(jni_.outstandingBuffers(), 0) << "string buffers never released";
    }

private:
    fakejni::FakeJni jni_;
};
#endif

// Adds the array source to the open trace. Being a member of the derived class, arrays is
// destroyed before the tracer in the base, so the lists in the trace have to own their texts and
// must not point into the Java side.
class ArrayRecorders : public recorderstest::OpenTrace {
protected:
    void TearDown() override { arrays.expectBalanced(); }
    Arrays arrays;
};

// ---------------------------------------------------------------------------------------------
// SQL and NoSQL

enum class Db { Mysql, Oracle, Jedis, Lettuce, Elasticsearch };

// One recorder call. A case chains several of them on the same node to show what a later call does
// to the lists of an earlier one.
struct SqlStep {
    Db db;
    ArrayArg statements;  // ps_arr, or the NoSQL commands
    ArrayArg patterns;    // pattern_ps (SQL only)
    std::string tag;      // distinguishes the call's scalar values
};

// Turns a step into the matching plugin call. The SQL recorders take two arrays and then db,
// schema and ip; the NoSQL ones take one array and then ip, port and db. Several neighbouring
// arguments are strings, so the compiler would not notice a swap, but the tagged values do.
void record(CAgent& agent, Arrays& arrays, const SqlStep& s) {
    JNIEnv* env = arrays.env();
    jobjectArray ps = arrays.make(s.statements);
    const std::string db = "db-" + s.tag, ip = "10.0.0." + s.tag, oper = "op-" + s.tag,
                      schema = "sch-" + s.tag;
    switch (s.db) {
        case Db::Mysql:
            // The pattern array comes first, as the natives hand it over.
            agent.setMysqlPlugin(env, arrays.make(s.patterns), ps, db, schema, ip, 3306, oper);
            break;
        case Db::Oracle:
            agent.setOraclePlugin(env, arrays.make(s.patterns), ps, db, schema, ip, 1521, oper);
            break;
        case Db::Jedis: agent.setJedisPlugin(env, ps, ip, 6379, db, schema, oper); break;
        case Db::Lettuce: agent.setLettucePlugin(env, ps, ip, 6380, db, schema, oper); break;
        case Db::Elasticsearch: agent.setElasticsearchPlugin(env, ps, ip, 9200, db, schema, oper); break;
    }
}

// The calls of one case and the state expected after the last of them. A list that is absent (null
// pointer) is kept apart from one that is present but empty.
struct SqlCase {
    const char* label;
    std::vector<SqlStep> steps;
    std::optional<TextList> ps;  // nullopt: absent
    // Held separately from the list because the two may disagree: after an empty Oracle array the
    // list still has 3 texts while the count is 0.
    int32_t psCount;
    std::optional<TextList> patterns;
    int32_t patternCount;
    bool shared;  // ps and pattern_ps are one list
    const char* serviceType;
    const char* serviceName;
    std::vector<std::string> log;  // of the last step
};
// Found by GoogleTest through the argument's namespace; a failing case is then reported by its
// label instead of a dump of its bytes.
void PrintTo(const SqlCase& c, std::ostream* os) { *os << c.label; }

class SqlRecorders : public ArrayRecorders, public ::testing::WithParamInterface<SqlCase> {};

// The NoSQL recorders are expected to write no line at the info level.
std::vector<std::string> noLog() { return {}; }

// Replays the steps on the fixture's top node, then compares the scalars with the last step and
// the lists with the case. The scalars follow the last call even where its arrays were null and
// the earlier lists stay.
TEST_P(SqlRecorders, LeaveTheListsOfTheirRule) {
    const SqlCase& c = GetParam();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        // Drains the log just before the last step, so lastLog holds the lines of that step alone.
        // A case with one step drains before its only call.
        if (i + 1 == c.steps.size()) logged();
        record(tracer, arrays, c.steps[i]);
    }
    const std::string tag = c.steps.back().tag;
    const std::vector<std::string> lastLog = logged();

    EXPECT_EQ(ext().service_type, c.serviceType);
    EXPECT_EQ(ext().service_name, c.serviceName);
    EXPECT_EQ(ext().oper_type, "op-" + tag) << "the caller's own operation text";
    EXPECT_EQ(ext().ip, "10.0.0." + tag);
    EXPECT_EQ(ext().schema, "sch-" + tag);
    // Fatal, because the reference taken next would otherwise be bound through a null pointer.
    ASSERT_NE(ext().sql_info, nullptr);
    const SqlInfo& sql = *ext().sql_info;
    EXPECT_EQ(sql.dbn, "db-" + tag);

    // Compares presence first and stops on a mismatch, so the dereference below happens only when
    // both the list and the expectation exist.
    ASSERT_EQ(sql.ps != nullptr, c.ps.has_value());
    if (c.ps) {
        EXPECT_EQ(*sql.ps, *c.ps);
    }
    EXPECT_EQ(sql.ps_count, c.psCount);
    ASSERT_EQ(sql.pattern_ps != nullptr, c.patterns.has_value());
    if (c.patterns) {
        EXPECT_EQ(*sql.pattern_ps, *c.patterns);
    }
    EXPECT_EQ(sql.pattern_ps_count, c.patternCount);
    // Compares addresses, not texts: two equal lists in separate memory are not shared. The null
    // test keeps two absent lists, as after null MySQL arrays, from counting as one shared list.
    EXPECT_EQ(sql.ps != nullptr && sql.ps == sql.pattern_ps, c.shared);
    EXPECT_EQ(lastLog, c.log);
    // Comes after the checks on the top node, since takesChild opens and closes a node whenever
    // the tracer lets it.
    EXPECT_FALSE(takesChild()) << "a database call has no inner calls";
    // The open trace, with whatever lists are left, is destroyed with the tracer.
}

// Input and expected texts are separate constants because an input element may be null, while a
// stored text is a plain string.
const Elements kThree = {"select a from t where id=1", "select b from t", "update t set c=2"};
// The first and third texts differ from the statements, so a recorder that mixed up its two arrays
// would fail the comparison.
const Elements kThreePatterns = {"select a from t where id=?", "select b from t", "update t set c=?"};
const TextList kThreeTexts = {"select a from t where id=1", "select b from t", "update t set c=2"};
const TextList kThreePatternTexts = {"select a from t where id=?", "select b from t", "update t set c=?"};
// A single text that is not in kThree, so a replaced list differs from the earlier one in both
// content and count.
const TextList kOther = {"delete from t"};

// The blank at the end belongs to the logged message; the lines are compared exactly.
std::vector<std::string> mysqlLog() { return InfoLine("setMysqlPlugin entered "); }
std::vector<std::string> oracleLog() { return InfoLine("setOraclePlugin entered "); }

// In MysqlAfterJedisReplacesOneSideOfSharedList, step 1 points ps and pattern_ps at one list of 3.
// Step 2 gives ps a new list of 1, and its null pattern array makes pattern_ps absent with count
// 0. In the Oracle counterpart the null statement array leaves ps on the old list of 3 while
// pattern_ps gets the new one, so replacing one side must not free a list the other still uses.
// The label becomes part of the test name, so it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Family, SqlRecorders,
    ::testing::Values(
        // MySQL: each array into the list of its own name; empty or null means absent.
        SqlCase{"MysqlThreeStatements",
                {{Db::Mysql, kThree, kThreePatterns, "1"}},
                kThreeTexts,
                3,
                kThreePatternTexts,
                3,
                false,
                "SQL",
                "MYSQL",
                mysqlLog()},
        SqlCase{"MysqlNullElementReadsEmpty",
                {{Db::Mysql, Elements{"a", std::nullopt}, Elements{}, "1"}},
                TextList{"a", ""},
                2,
                std::nullopt,
                0,
                false,
                "SQL",
                "MYSQL",
                mysqlLog()},
        SqlCase{"MysqlEmptyStatementsDropEarlierList",
                {{Db::Mysql, kThree, kThreePatterns, "1"},
                 {Db::Mysql, Elements{}, Elements{"delete from t"}, "2"}},
                std::nullopt,
                0,
                kOther,
                1,
                false,
                "SQL",
                "MYSQL",
                mysqlLog()},
        SqlCase{"MysqlNullArraysDropEarlierLists",
                {{Db::Mysql, kThree, kThreePatterns, "1"}, {Db::Mysql, std::nullopt, std::nullopt, "2"}},
                std::nullopt,
                0,
                std::nullopt,
                0,
                false,
                "SQL",
                "MYSQL",
                mysqlLog()},
        // Oracle: a null array keeps the list and count; an empty one zeroes only the count.
        SqlCase{"OracleThreeStatements",
                {{Db::Oracle, kThree, kThreePatterns, "1"}},
                kThreeTexts,
                3,
                kThreePatternTexts,
                3,
                false,
                "SQL",
                "ORACLE",
                oracleLog()},
        SqlCase{"OracleNullArraysKeepEarlierLists",
                {{Db::Oracle, kThree, kThreePatterns, "1"}, {Db::Oracle, std::nullopt, std::nullopt, "2"}},
                kThreeTexts,
                3,
                kThreePatternTexts,
                3,
                false,
                "SQL",
                "ORACLE",
                oracleLog()},
        SqlCase{"OracleEmptyArraysZeroOnlyTheCounts",
                {{Db::Oracle, kThree, kThreePatterns, "1"}, {Db::Oracle, Elements{}, Elements{}, "2"}},
                kThreeTexts,
                0,
                kThreePatternTexts,
                0,
                false,
                "SQL",
                "ORACLE",
                oracleLog()},
        SqlCase{"OracleNullOnFreshNode",
                {{Db::Oracle, std::nullopt, std::nullopt, "1"}},
                std::nullopt,
                0,
                std::nullopt,
                0,
                false,
                "SQL",
                "ORACLE",
                oracleLog()},
        // NoSQL: one shared list for both fields, freed once when the trace goes.
        SqlCase{"JedisThreeCommandsShareOneList",
                {{Db::Jedis, kThree, std::nullopt, "1"}},
                kThreeTexts,
                3,
                kThreeTexts,
                3,
                true,
                "NOSQL",
                "REDIS",
                noLog()},
        SqlCase{"LettuceThreeCommandsShareOneList",
                {{Db::Lettuce, kThree, std::nullopt, "1"}},
                kThreeTexts,
                3,
                kThreeTexts,
                3,
                true,
                "NOSQL",
                "REDIS",
                noLog()},
        SqlCase{"ElasticsearchThreeCommandsShareOneList",
                {{Db::Elasticsearch, kThree, std::nullopt, "1"}},
                kThreeTexts,
                3,
                kThreeTexts,
                3,
                true,
                "NOSQL",
                "ELASTICSEARCH",
                noLog()},
        SqlCase{"JedisEmptyAndNullKeepEarlierList",
                {{Db::Jedis, kThree, std::nullopt, "1"},
                 {Db::Jedis, Elements{}, std::nullopt, "2"},
                 {Db::Jedis, std::nullopt, std::nullopt, "3"}},
                kThreeTexts,
                3,
                kThreeTexts,
                3,
                true,
                "NOSQL",
                "REDIS",
                noLog()},
        SqlCase{"JedisReplacesItsSharedList",
                {{Db::Jedis, kThree, std::nullopt, "1"},
                 {Db::Jedis, Elements{"delete from t"}, std::nullopt, "2"}},
                kOther,
                1,
                kOther,
                1,
                true,
                "NOSQL",
                "REDIS",
                noLog()},
        // A SQL call after a NoSQL one on the same node replaces one side of the shared list; the
        // other side keeps reading it.
        SqlCase{"MysqlAfterJedisReplacesOneSideOfSharedList",
                {{Db::Jedis, kThree, std::nullopt, "1"},
                 {Db::Mysql, Elements{"delete from t"}, std::nullopt, "2"}},
                kOther,
                1,
                std::nullopt,
                0,
                false,
                "SQL",
                "MYSQL",
                mysqlLog()},
        SqlCase{"OracleAfterJedisReplacesOneSideOfSharedList",
                {{Db::Jedis, kThree, std::nullopt, "1"},
                 {Db::Oracle, std::nullopt, Elements{"delete from t"}, "2"}},
                kThreeTexts,
                3,
                kOther,
                1,
                false,
                "SQL",
                "ORACLE",
                oracleLog()},
        SqlCase{"JedisAfterMysqlFreesBothOldLists",
                {{Db::Mysql, kThree, kThreePatterns, "1"},
                 {Db::Jedis, Elements{"delete from t"}, std::nullopt, "2"}},
                kOther,
                1,
                kOther,
                1,
                true,
                "NOSQL",
                "REDIS",
                noLog()}),
    [](const ::testing::TestParamInfo<SqlCase>& info) { return std::string(info.param.label); });

// Uses a second tracer in an inner scope, so that its destruction can be observed while the test
// is still running.
TEST_F(ArrayRecorders, SharedJedisListIsDestroyedOnceWithItsTrace) {
    // Static, so the lambda below can reach it without a capture.
    static int destroyed = 0;
    // The initializer of a static runs once per process; this assignment gives a repeated run a
    // fresh start at 0.
    destroyed = 0;
    tracerhooks::SetTraceDestroyedHook([](const QVTraceData*) { ++destroyed; });
    {
        CAgent other;
        ASSERT_EQ(other.SetTraceStart(1, 2, 3), 1);
        // No child node was opened on this tracer, so the call writes to the root, which is
        // nodes[0].
        other.setJedisPlugin(arrays.env(), arrays.make(kThree), "10.0.0.1", 6379, "0", "redis", "GET");
        ASSERT_NE(other.trace->nodes[0]->ext_info, nullptr);
        const SqlInfo* sql = other.trace->nodes[0]->ext_info->sql_info;
        ASSERT_NE(sql, nullptr);
        // The case matters only if both fields hold the same pointer; with two separate lists
        // there would be no shared one to free twice.
        ASSERT_EQ(sql->ps, sql->pattern_ps);
    }  // the tracer frees the open trace, with the one list it shares
    // Removed before the fixture's own trace is destroyed, which happens after the test body and
    // must not reach the counter.
    tracerhooks::SetTraceDestroyedHook(nullptr);
    EXPECT_EQ(destroyed, 1);
}

// ---------------------------------------------------------------------------------------------
// Request parameters

struct ParameterCase {
    const char* label;
    // Made in this order on one trace; a repeated name shows what the later call does to the
    // earlier list.
    std::vector<std::pair<std::string, ArrayArg>> calls;
    // Byte order puts upper case first: "B" (0x42), "a" (0x61), "b" (0x62).
    std::vector<std::pair<std::string, TextList>> parameters;  // in iteration order
};
void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.label; }

class Parameters : public ArrayRecorders, public ::testing::WithParamInterface<ParameterCase> {};

// Sends the calls to one trace and compares the whole parameter collection, so an extra name fails
// as well as a missing one.
TEST_P(Parameters, StoreOneListPerNameInByteOrder) {
    const ParameterCase& c = GetParam();
    for (const auto& call : c.calls) tracer.SetParameters(arrays.env(), call.first, arrays.make(call.second));
    // Copied into a vector so that the comparison covers the iteration order too.
    std::vector<std::pair<std::string, TextList>> got(trace().parameters.begin(), trace().parameters.end());
    EXPECT_EQ(got, c.parameters);
    std::vector<std::string> lines;
    // One line is expected for each call, including those with a null or empty array.
    for (size_t i = 0; i < c.calls.size(); ++i) lines.push_back(InfoLine("SetParameters entered").front());
    EXPECT_EQ(logged(), lines);
    // Parameters are kept on the trace; the top node must not gain extended info from them.
    EXPECT_EQ(top().ext_info, nullptr);
}

// SameNameKeepsSecond stores {"1", "2"} under "id" and then {"3"}, which replaces the list and
// does not extend it. In EmptyAndNullStoreEmptyLists, "k" first holds {"v"} and a null array then
// leaves it empty, unlike the Oracle recorder, which keeps its list on null. A null element, as in
// "a", is stored as an empty text.
INSTANTIATE_TEST_SUITE_P(
    Family, Parameters,
    ::testing::Values(
        ParameterCase{
            "SameNameKeepsSecond", {{"id", Elements{"1", "2"}}, {"id", Elements{"3"}}}, {{"id", {"3"}}}},
        ParameterCase{"NamesInByteOrder",
                      {{"b", Elements{"x"}}, {"B", Elements{"y"}}, {"a", Elements{"z", std::nullopt}}},
                      {{"B", {"y"}}, {"a", {"z", ""}}, {"b", {"x"}}}},
        ParameterCase{"EmptyAndNullStoreEmptyLists",
                      {{"e", Elements{}}, {"n", std::nullopt}, {"k", Elements{"v"}}, {"k", std::nullopt}},
                      {{"e", {}}, {"k", {}}, {"n", {}}}}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.label); });

#ifndef RECORDERS_REAL_JVM
// ---------------------------------------------------------------------------------------------
// A VM out of memory: once GetStringUTFChars has returned null with an OutOfMemoryError pending,
// the JNI allows only the exception checks and the releases. The texts read before stay.

struct OutOfMemoryCase {
    const char* label;
    Db db;  // Mysql, Oracle or Jedis; ignored for parameters
    // True sends the statements through SetParameters under the name "id"; false picks the plugin
    // from db.
    bool parameters;
    Elements statements;  // the element "OOM" fails
    // Non-empty in the SQL cases, so that a recorder that went on to the second array would be
    // caught.
    Elements patterns;
    // The texts before the failing element, in order; those after it must not appear.
    TextList kept;  // ps (or the parameter's list) afterwards
};
void PrintTo(const OutOfMemoryCase& c, std::ostream* os) { *os << c.label; }

// Builds its own FakeJni instead of using Arrays, because it has to set the failing text and read
// the pending-call counter.
class OutOfMemory : public ::testing::Test, public ::testing::WithParamInterface<OutOfMemoryCase> {};

// Runs one recorder on an array with a failing element and checks three things: what was stored,
// that no forbidden call followed the error, and that the references and buffers taken before it
// were given back.
TEST_P(OutOfMemory, NoJniCallAfterTheErrorButReleases) {
    const OutOfMemoryCase& c = GetParam();
    fakejni::FakeJni jni;
    // Matches the whole text, so only an element that is exactly "OOM" fails.
    jni.failCharsOf("OOM");
    CAgent tracer;
    ASSERT_EQ(tracer.SetTraceStart(1, 2, 3), 1);
    tracer.maxStacks = 500;
    ASSERT_EQ(tracer.SetNodeStart(4, 5, 6, 0, 0), 1);
    const TextList* kept = nullptr;
    if (c.parameters) {
        tracer.SetParameters(jni.env(), "id", jni.array(c.statements));
        kept = &tracer.trace->parameters["id"];
    } else {
        // These builders do not go through the function table, so making the arrays adds nothing
        // to the call counters.
        jobjectArray ps = jni.array(c.statements), patterns = jni.array(c.patterns);
        if (c.db == Db::Mysql) tracer.setMysqlPlugin(jni.env(), patterns, ps, "db", "s", "ip", 1, "op");
        if (c.db == Db::Oracle) tracer.setOraclePlugin(jni.env(), patterns, ps, "db", "s", "ip", 1, "op");
        if (c.db == Db::Jedis) tracer.setJedisPlugin(jni.env(), ps, "ip", 1, "db", "s", "op");
        // nodeStack holds positions counted from 1, hence the subtraction to index nodes.
        const NodeExtInfo* ext = tracer.trace->nodes[tracer.nodeStack.back() - 1]->ext_info;
        ASSERT_NE(ext, nullptr);
        const SqlInfo* sql = ext->sql_info;
        ASSERT_NE(sql, nullptr);
        // The list has to exist even when the very first element fails: MysqlFirstStatementFails
        // expects it empty with count 0, whereas an empty MySQL array leaves no list.
        ASSERT_NE(sql->ps, nullptr);
        kept = sql->ps;
        // The count follows the texts kept, not the array length: {"a", "OOM", "c", "d"} gives 1,
        // not 4.
        EXPECT_EQ(sql->ps_count, static_cast<int32_t>(c.kept.size()));
        // Jedis is left out because its pattern_ps shares the list of ps and so is not null.
        if (c.db != Db::Jedis) {
            EXPECT_EQ(sql->pattern_ps, nullptr) << "the second array is not read";
            EXPECT_EQ(sql->pattern_ps_count, 0);
        }
    }
    // The fake never clears the flag, so this shows that the failing element was really reached.
    EXPECT_TRUE(jni.exceptionPending());
    EXPECT_EQ(jni.callsWhilePending(), 0) << "JNI calls made with the OutOfMemoryError pending";
    EXPECT_EQ(*kept, c.kept);
    // The reference to the failing element was handed out before its characters were asked for, so
    // it too must be deleted, with the error already pending.
    EXPECT_EQ(jni.liveElementRefs(), 0) << "element references left behind";
    EXPECT_EQ(jni.outstandingBuffers(), 0) << "string buffers never released";
}

// In OracleStatementFails the recorder reads "a" and "b", fails on the third element and keeps
// {"a", "b"} with count 2; the pattern array {"p"} stays unread and pattern_ps null.
INSTANTIATE_TEST_SUITE_P(
    Family, OutOfMemory,
    ::testing::Values(
        OutOfMemoryCase{"MysqlStatementFails", Db::Mysql, false, {"a", "OOM", "c", "d"}, {"p", "q"}, {"a"}},
        OutOfMemoryCase{"MysqlFirstStatementFails", Db::Mysql, false, {"OOM", "b"}, {"p"}, {}},
        OutOfMemoryCase{"OracleStatementFails", Db::Oracle, false, {"a", "b", "OOM"}, {"p"}, {"a", "b"}},
        OutOfMemoryCase{"JedisCommandFails", Db::Jedis, false, {"GET", "OOM", "k"}, {}, {"GET"}},
        OutOfMemoryCase{"ParameterValueFails", Db::Mysql, true, {"1", "OOM", "3"}, {}, {"1"}}),
    [](const ::testing::TestParamInfo<OutOfMemoryCase>& info) { return std::string(info.param.label); });
#endif

}  // namespace
