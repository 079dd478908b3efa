/*
 * Checks parsed JSON trace and registration documents against fixed key tables and returns the
 * differences as readable messages; an empty list means none were found. Key order matters: a
 * cursor steps through an object's members beside the table and stops at the first key out of
 * place, while a value of the wrong kind is reported and the walk goes on. Trace documents carry
 * an array of nodes, each walked by its own cursor, and all cursors add to the same list. Some
 * fields are then compared with the one value they may hold.
 */
#include "DocumentCheck.h"

#include <cstddef>
#include <cstring>

namespace jvmprobe {
namespace collector {
namespace {

enum class Kind { U64, Int, Str, Array };

struct Key {
    const char* name;
    Kind kind;
};

// The order here is the order required in the document. "maps" is last, so its nodes are checked
// only once every other root key has been found in place.
const Key kRootKeys[] = {
    {"agent_id", Kind::U64},
    {"coll_time", Kind::U64},
    {"account_id", Kind::Int},
    {"host_id", Kind::U64},
    {"app_name", Kind::Str},
    {"agent_version", Kind::Str},
    {"type_from", Kind::Str},
    {"service_type", Kind::Str},
    {"service_name", Kind::Str},
    {"oper_type", Kind::Str},
    {"app_id", Kind::U64},
    {"trace_id", Kind::Str},
    {"span_id_from", Kind::Str},
    {"app_id_from", Kind::U64},
    {"called_id", Kind::U64},
    {"instance_id", Kind::U64},
    {"instance_id_from", Kind::U64},
    {"vip_ids", Kind::Array},
    {"client_ip", Kind::Str},
    {"cpu", Kind::Int},
    {"mem_u", Kind::Int},
    {"mem_u_p", Kind::Int},
    {"host_name", Kind::Str},
    {"http_header", Kind::Array},
    {"http_code", Kind::Int},
    {"local_port", Kind::Int},
    {"parameters", Kind::Array},
    {"http_method", Kind::Str},
    {"sampling", Kind::Int},
    {"sip", Kind::Str},
    {"sn", Kind::Str},
    {"sport", Kind::Int},
    {"trans_ids", Kind::Array},
    {"t_id", Kind::Int},
    {"t_name", Kind::Str},
    {"uri", Kind::Str},
    {"resp_time", Kind::U64},
    {"custom", Kind::Str},
    {"parent_task_name", Kind::Str},
    {"period", Kind::Int},
    {"user_dir", Kind::Str},
    {"pattern_uri", Kind::Str},
    {"physical_sip", Kind::Str},
    {"process_jvm_id", Kind::U64},
    {"process_path", Kind::Str},
    {"class_trans_ids", Kind::Array},
    {"busi_trace_id", Kind::Str},
    {"server_uri", Kind::Str},
    {"save_policy", Kind::Str},
    {"method_span_id_from", Kind::Str},
    {"pt_id", Kind::Int},
    {"pt_name", Kind::Str},
    {"server_span_id", Kind::Str},
    {"method_desc_parse", Kind::Str},
    {"user_agent", Kind::Str},
    {"maps", Kind::Array},
};

const Key kNodeHead[] = {
    {"method_name", Kind::Str},   {"start_time", Kind::U64}, {"call_num", Kind::Int},
    {"nid", Kind::Int},           {"pid", Kind::Int},        {"level", Kind::Int},
    {"method_desc", Kind::Str},   {"wall_time", Kind::U64},  {"class_method_trans", Kind::Int},
    {"method_span_id", Kind::Str}};
const Key kExtBasic[] = {{"service_name", Kind::Str}, {"service_type", Kind::Str}, {"oper_type", Kind::Str},
                         {"schema", Kind::Str},       {"ip", Kind::Str},           {"port", Kind::Int}};
// The first three entries match kExtHttp, and checkNode() picks entries from these tables by
// index, so reordering them changes which key it expects.
const Key kExtMq[] = {
    {"uri", Kind::Str}, {"span_id", Kind::Str}, {"assumed_app_id", Kind::U64}, {"flow", Kind::U64}};
const Key kExtHttp[] = {{"uri", Kind::Str}, {"span_id", Kind::Str}, {"assumed_app_id", Kind::U64}};
const Key kExtUri[] = {{"uri", Kind::Str}};

const Key kRegistration[] = {{"appId", Kind::U64},    {"accountId", Kind::Int}, {"agentId", Kind::U64},
                             {"hostId", Kind::U64},   {"sn", Kind::Str},        {"sport", Kind::Int},
                             {"codeType", Kind::Int}, {"appName", Kind::Str},   {"serviceType", Kind::Str},
                             {"app_type", Kind::Int}};

// The kinds overlap: 5 passes as both U64 and Int, -1 only as Int, and 3000000000 only as U64. A
// number parsed as a double, such as 1.0, is neither.
bool hasKind(const rapidjson::Value& v, Kind kind) {
    switch (kind) {
        case Kind::U64: return v.IsUint64();
        case Kind::Int: return v.IsInt();
        case Kind::Str: return v.IsString();
        case Kind::Array: return v.IsArray();
    }
    return false;
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::U64: return "an unsigned 64-bit number";
        case Kind::Int: return "a 32-bit number";
        case Kind::Str: return "a string";
        case Kind::Array: return "an array";
    }
    return "?";
}

// Walks an object's members in order against expected keys.
class MemberCursor {
public:
    // Keeps iterators into the object and a reference to the list, so both must outlive the
    // cursor. The value must already be known to be an object, which the callers check first.
    MemberCursor(const rapidjson::Value& obj, std::string where, std::vector<std::string>& problems)
        : it_(obj.MemberBegin()), end_(obj.MemberEnd()), where_(std::move(where)), problems_(problems) {}

    bool atEnd() const { return it_ == end_; }
    bool nextIs(const char* name) const {
        return it_ != end_ && std::strcmp(it_->name.GetString(), name) == 0;
    }
    // Null means the key was missing or another stood in its place, and the cursor has not moved.
    // A value of the wrong kind is reported but still consumed and returned, so callers must test
    // its type before reading it.
    const rapidjson::Value* expect(const Key& key) {
        if (it_ == end_) {
            problems_.push_back(where_ + "key \"" + key.name + "\" missing at the end");
            return nullptr;
        }
        // There is no search ahead. If "cpu" is left out, the message is that "mem_u" stands where
        // "cpu" belongs.
        if (std::strcmp(it_->name.GetString(), key.name) != 0) {
            problems_.push_back(where_ + "key \"" + it_->name.GetString() + "\" where \"" + key.name +
                                "\" belongs");
            return nullptr;
        }
        const rapidjson::Value* v = &it_->value;
        if (!hasKind(*v, key.kind)) {
            problems_.push_back(where_ + "\"" + key.name + "\" is not " + kindName(key.kind));
        }
        ++it_;
        return v;
    }
    template <size_t N>
    bool expectAll(const Key (&keys)[N]) {
        for (const auto& k : keys) {
            // Stops at the first misplaced key, since the cursor stays put and every later key
            // would be reported as well.
            if (!expect(k)) return false;
        }
        return true;
    }
    void expectEnd() {
        // Names just the first surplus key, however many follow.
        if (it_ != end_) problems_.push_back(where_ + "unexpected key \"" + it_->name.GetString() + "\"");
    }

private:
    rapidjson::Value::ConstMemberIterator it_, end_;
    std::string where_;
    std::vector<std::string>& problems_;
};

void checkStrings(const rapidjson::Value* arr, const std::string& what, std::vector<std::string>& problems) {
    // A null or a non-array was already reported by expect(), so it is passed over here without a
    // second message.
    if (!arr || !arr->IsArray()) return;
    for (const auto& v : arr->GetArray()) {
        if (!v.IsString()) {
            problems.push_back(what + " holds a non-string");
            return;
        }
    }
}

// Walks one node: the exception flag, its two texts if set, the fixed head, then optional
// extensions. A node may end after the head or after the basic extension, but not partway through
// either.
void checkNode(const rapidjson::Value& node, size_t index, std::vector<std::string>& problems) {
    std::string where = "maps[" + std::to_string(index) + "]: ";
    if (!node.IsObject()) {
        problems.push_back(where + "not an object");
        return;
    }
    MemberCursor c(node, where, problems);
    const rapidjson::Value* exception = c.expect({"exception", Kind::Int});
    if (!exception) return;
    if (exception->IsInt() && exception->GetInt() != 0 && exception->GetInt() != 1) {
        problems.push_back(where + "\"exception\" is neither 0 nor 1");
    }
    // The two texts belong only to the value 1. With 0, or a flag already reported as wrong,
    // "method_name" has to come next, and a stray "exception_msg" is reported as out of place.
    if (exception->IsInt() && exception->GetInt() == 1) {
        if (!c.expect({"exception_msg", Kind::Str}) || !c.expect({"exception_stack", Kind::Str})) return;
    }
    if (!c.expectAll(kNodeHead)) return;
    if (c.atEnd()) return;
    if (!c.expectAll(kExtBasic)) return;
    if (c.atEnd()) return;
    // "dbn" selects this branch. Both lists are optional but ordered: if "pattern_ps" comes first,
    // a later "ps" is left over and expectEnd() reports it.
    if (c.nextIs("dbn")) {
        c.expect({"dbn", Kind::Str});
        if (c.nextIs("ps")) checkStrings(c.expect({"ps", Kind::Array}), where + "\"ps\"", problems);
        if (c.nextIs("pattern_ps")) {
            checkStrings(c.expect({"pattern_ps", Kind::Array}), where + "\"pattern_ps\"", problems);
        }
    } else {
        // MQ, HTTP-or-WS, entry and task all begin with "uri"; what follows tells them apart.
        if (!c.expect(kExtUri[0])) return;
        // "span_id" requires "assumed_app_id" after it, and "flow" may follow. Results are not
        // tested here, so the walk goes on: if "flow" directly follows "span_id", it is reported
        // in place of "assumed_app_id" and then consumed as itself.
        if (c.nextIs("span_id")) {
            c.expect(kExtHttp[1]);
            c.expect(kExtHttp[2]);
            if (c.nextIs("flow")) c.expect(kExtMq[3]);
        }
    }
    c.expectEnd();
}

}  // namespace

std::vector<std::string> documentProblems(const rapidjson::Value& doc) {
    std::vector<std::string> problems;
    if (!doc.IsObject()) {
        problems.push_back("document is not a JSON object");
        return problems;
    }
    MemberCursor c(doc, "", problems);
    for (const auto& key : kRootKeys) {
        const rapidjson::Value* v = c.expect(key);
        // A misplaced root key ends the whole check, including the fixed values below. Problems
        // inside a node do not, so one pass can report several bad nodes.
        if (!v) return problems;
        // expect() also returns values of the wrong kind, so the array test must come before
        // GetArray().
        if (std::strcmp(key.name, "maps") == 0 && v->IsArray()) {
            size_t k = 0;
            for (const auto& node : v->GetArray()) checkNode(node, k++, problems);
        }
    }
    c.expectEnd();
    // Compares string values only; another kind was already reported during the walk.
    auto fixed = [&](const char* key, const char* want) {
        auto it = doc.FindMember(key);
        if (it != doc.MemberEnd() && it->value.IsString() && std::strcmp(it->value.GetString(), want) != 0) {
            problems.push_back(std::string("\"") + key + "\" is \"" + it->value.GetString() +
                               "\", expected \"" + want + "\"");
        }
    };
    fixed("agent_version", "1.1.0");
    fixed("method_desc_parse", "false");
    return problems;
}

// Unlike documentProblems(), goes on to the fixed values even when the key walk stopped early.
// They are looked up by name, so a wrong "codeType" is reported even if the keys are out of order.
std::vector<std::string> registrationProblems(const rapidjson::Value& doc) {
    std::vector<std::string> problems;
    if (!doc.IsObject()) {
        problems.push_back("registration document is not a JSON object");
        return problems;
    }
    MemberCursor c(doc, "", problems);
    // The end is checked only after a full match; otherwise the key that stopped the walk would be
    // reported twice.
    if (c.expectAll(kRegistration)) c.expectEnd();
    auto it = doc.FindMember("codeType");
    if (it != doc.MemberEnd() && it->value.IsInt() && it->value.GetInt() != 1002) {
        problems.push_back("\"codeType\" is not 1002");
    }
    it = doc.FindMember("serviceType");
    if (it != doc.MemberEnd() && it->value.IsString() && std::strcmp(it->value.GetString(), "JAVA") != 0) {
        problems.push_back("\"serviceType\" is not \"JAVA\"");
    }
    it = doc.FindMember("app_type");
    if (it != doc.MemberEnd() && it->value.IsInt() && it->value.GetInt() != 1) {
        problems.push_back("\"app_type\" is not 1");
    }
    return problems;
}

}  // namespace collector
}  // namespace jvmprobe
