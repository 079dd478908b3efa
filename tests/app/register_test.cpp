// Application registration against a stand-in collector on loopback: the document, the reply
// rules, the error lines, and a registration that fails before it succeeds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackCollector.h"
#include "LoopbackListener.h"
#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "core/quorvellelogger.h"
#include "core/quorvelleregisterapptask.h"
#include "util/http_util.h"

using namespace QUORVELLE;
using apptest::LoopbackCollector;

namespace {

// The application is one object per process, so configuration items and the derived identifier
// outlive a single test. Tests that change an item have to allow for the next one.
QVAgentAPP* app() { return QVAgentAPP::Instance(); }

// The identity values and the log level are set once for the suite, while the log directory and
// the collector are new for each test. Request counts therefore start at zero in every test.
class Registration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QVLogger::Instance()->SetLogType(LOG_INFO);
        // The identifier is derived from the name the first registration sees.
        app()->InsertConfigToMap("appName", "abc");
        // The negative values are deliberate input for DocumentAndHeaders, which checks how each
        // identifier is written into the document.
        app()->getConfig()->SetAccountID(-1);
        app()->getConfig()->SetAgentID(-1);
        app()->getConfig()->SetHostID(5);
    }
    // The logger is shared by the whole process, so the level is put back for suites that run
    // after this one.
    static void TearDownTestSuite() { QVLogger::Instance()->SetLogType(LOG_ERROR); }

    void SetUp() override {
        // One log per test: ctest runs the tests of this suite in parallel processes.
        logDir = testsupport::makeScratchDir(std::string("app-register-") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        QVLogger::Instance()->InitLogger(logDir, "agent", 50, 4);
        // The collector is constructed before SetUp runs, so its address is already known. Setting
        // the item for each test also restores it after PostFailuresAreLoggedByName, which changes
        // and then erases it.
        app()->InsertConfigToMap("ConfigDomain", collector.Address());
    }

    // Everything logged so far (the writer thread does not run here: flush by hand).
    static std::string logText() {
        // Flushing repeats until the call returns false; reading the file earlier could miss lines
        // still queued and make a log check fail by chance.
        while (QVLogger::Instance()->FlushPending()) {
        }
        std::ifstream in(logDir + "/agent.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Only the end of a line is compared, because the logger puts its own prefix before the
    // message. Nothing may follow the message either. The size test comes first because the
    // unsigned subtraction would wrap for a line shorter than the message.
    static bool logHasLine(const std::string& message) {
        std::istringstream lines(logText());
        std::string line;
        while (std::getline(lines, line))
            if (line.size() >= message.size() &&
                line.compare(line.size() - message.size(), message.size(), message) == 0)
                return true;
        return false;
    }

    static std::string logDir;
    LoopbackCollector collector;
};
std::string Registration::logDir;

// The identifier for the name "abc" as decimal text, ready to be searched for in the JSON. It
// holds only while "abc" is the name at the first registration of the process.
const char kAbcId[] = "5000305517812960";

TEST_F(Registration, DocumentAndHeaders) {
    // The quotes in the node name check that text is escaped before it enters the document.
    ASSERT_TRUE(app()->RegisterApp("node \"1\"", 8080));
    EXPECT_EQ(app()->GetAppID(), 5000305517812960);
    auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v2/app/create");
    // The body is compared as exact text, so field order and the absence of blanks count too.
    // accountId is written signed and stays -1, whereas agentId is written unsigned, which turns
    // -1 into 18446744073709551615, that is 2^64 - 1.
    EXPECT_EQ(requests[0].body,
              std::string(R"({"appId":)") + kAbcId +
                  R"(,"accountId":-1,"agentId":18446744073709551615,"hostId":5,"sn":"node \"1\"",)"
                  R"("sport":8080,"codeType":1002,"appName":"abc","serviceType":"JAVA","app_type":1})");
    auto header = [&](const char* name) {
        auto it = requests[0].headers.find(name);
        return it == requests[0].headers.end() ? std::string("<absent>") : it->second;
    };
    EXPECT_EQ(header("content-type"), "application/json");
    EXPECT_EQ(header("routingKey"), "javaTopic");
    EXPECT_EQ(header("Version"), "v2");
    EXPECT_EQ(header("ApiEnum"), "1");
    EXPECT_TRUE(logHasLine(std::string("ReginsterApp data is ") + requests[0].body));
    EXPECT_TRUE(logHasLine(R"(ReginsterApp {"code":1000})"));
}

TEST_F(Registration, IdentifierIsDerivedOnce) {
    ASSERT_TRUE(app()->RegisterApp("a", 1));
    // The name changes between two registrations: the second document must carry the new appName
    // together with the old appId.
    app()->InsertConfigToMap("appName", "renamed");
    ASSERT_TRUE(app()->RegisterApp("a", 1));
    // The name is put back because the singleton keeps it for later tests in the same process.
    app()->InsertConfigToMap("appName", "abc");
    auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& req : requests)
        EXPECT_NE(req.body.find(std::string(R"({"appId":)") + kAbcId + ","), std::string::npos) << req.body;
    EXPECT_NE(requests[1].body.find(R"("appName":"renamed")"), std::string::npos);
    EXPECT_EQ(app()->GetAppID(), 5000305517812960);
}

TEST_F(Registration, ReplyRules) {
    struct Case {
        int status;
        std::string body;
        bool registered;
    };
    // Success needs status 200 exactly and a JSON object whose code is the integer 1000. The near
    // misses each break one condition: code as a string, as 1000.0, inside an array, in a
    // truncated document, or sent with 201.
    const Case cases[] = {
        {200, R"({"code":1000})", true},
        {200, R"({"msg":"ok","code":1000,"data":{}})", true},
        {200, R"({"code":"1000"})", false},
        {200, R"({"code":1001})", false},
        {200, R"({"code":1000.0})", false},
        {200, R"({"code":null})", false},
        {200, R"({"msg":"ok"})", false},
        {200, R"([{"code":1000}])", false},
        {200, R"(1000)", false},
        {200, "", false},
        {200, "<html>busy</html>", false},
        {200, R"({"code":1000)", false},
        {500, R"({"code":1000})", false},
        {201, R"({"code":1000})", false},
        {404, "", false},
    };
    for (const Case& c : cases) {
        collector.Answer({{c.status, c.body}});
        EXPECT_EQ(app()->RegisterApp("s", 1), c.registered) << c.status << " " << c.body;
    }
    // A refused status leaves the reply empty, and the reply line shows nothing after its prefix.
    collector.Answer({{500, "secret detail"}});
    // The trailing blank in the expected line matters: since the comparison is made at the line's
    // end, it matches only if the reply after the prefix is empty.
    EXPECT_FALSE(app()->RegisterApp("s", 1));
    EXPECT_TRUE(logHasLine("ReginsterApp "));
    EXPECT_EQ(logText().find("secret detail"), std::string::npos);
}

TEST_F(Registration, FailingThenSucceeding) {
    // Three replies serve four posts, and the last one is repeated. Each call makes exactly one
    // post: RegisterApp neither retries by itself nor skips the post after an earlier success.
    collector.Answer({{503, ""}, {200, R"({"code":1001})"}, {200, R"({"code":1000})"}});
    std::vector<bool> results;
    for (int i = 0; i < 4; ++i) results.push_back(app()->RegisterApp("s", 1));
    EXPECT_EQ(results, (std::vector<bool>{false, false, true, true}));
    auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& req : requests) EXPECT_EQ(req.body, requests[0].body);
}

TEST_F(Registration, PostFailuresAreLoggedByName) {
    struct Case {
        std::string domain;
        std::string line;
    };
    testsupport::ClosedPort closed;
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed.port()),
         "RegisterApp http post failed, err is Connection"},
        {"", "RegisterApp http post failed, err is Connection"},
        {"https://127.0.0.1:1", "RegisterApp http post failed, err is Invalid"},
    };
    for (const Case& c : cases) {
        app()->InsertConfigToMap("ConfigDomain", c.domain);
        EXPECT_FALSE(app()->RegisterApp("s", 1)) << c.domain;
        EXPECT_TRUE(logHasLine(c.line)) << c.domain;
    }
    // This line gives the reason behind the "Invalid" of the https row, which by itself does not
    // tell that the scheme was refused.
    EXPECT_TRUE(
        logHasLine("http post not sent, no http client: unsupported scheme [https] in collector address"));
    // Without the config item at all.
    app()->configItems.erase("ConfigDomain");
    EXPECT_FALSE(app()->RegisterApp("s", 1));
    // The collector ran throughout, so an empty list shows that no failing address fell back to an
    // earlier one.
    EXPECT_TRUE(collector.Requests().empty());
}

// The names are the HTTP library's own, as the log lines of its failures give them.
TEST(HttpErrorName, LibraryNames) {
    EXPECT_EQ(HttpErrorName(0), "Success");
    EXPECT_EQ(HttpErrorName(2), "Connection");
    EXPECT_EQ(HttpErrorName(13), "ConnectionTimeout");
    for (int32_t i = 0; i <= 13; ++i)
        EXPECT_EQ(HttpErrorName(i), httplib::to_string(static_cast<httplib::Error>(i))) << i;
    // Numbers outside 0 to 13 share one name. kNoClient gets it as well, which is why an https
    // address is logged as "Invalid" above.
    EXPECT_EQ(HttpErrorName(14), "Invalid");
    EXPECT_EQ(HttpErrorName(-1), "Invalid");
    EXPECT_EQ(HttpErrorName(QVHttpUtil::kNoClient), "Invalid");
}

}  // namespace
