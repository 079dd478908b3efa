/*
 * Announces the monitored application to the collector and decides from the reply whether it was
 * accepted. RegisterApp derives the application id on first need, has BuildDocument turn it and
 * the agent's configuration into JSON, posts that, and hands the reply to RegistrationAccepted.
 * The id stays in the task between calls, so GetAppID returns 0 until RegisterApp has run, and a
 * retry sends the same id.
 */
#include "core/quorvelleregisterapptask.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>

#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "core/quorvellelogger.h"
#include "core/qvconfigkeys.h"
#include "util/comm.h"
#include "util/http_util.h"

namespace QUORVELLE {

namespace {
constexpr int32_t kRegistered = 1000;
}  // namespace

// The error number is the index into the table, so the order of the names must follow the HTTP
// library's numbering: 2 gives "Connection", while -1 and 14 fall outside the 14 entries.
std::string HttpErrorName(int32_t err) {
    static const char* const kNames[] = {"Success",
                                         "Unknown",
                                         "Connection",
                                         "BindIPAddress",
                                         "Read",
                                         "Write",
                                         "ExceedRedirectCount",
                                         "Canceled",
                                         "SSLConnection",
                                         "SSLLoadingCerts",
                                         "SSLServerVerification",
                                         "UnsupportedMultipartBoundaryChars",
                                         "Compression",
                                         "ConnectionTimeout"};
    if (err < 0 || err >= static_cast<int32_t>(sizeof kNames / sizeof *kNames)) return "Invalid";
    return kNames[err];
}

bool RegistrationAccepted(const std::string& reply) {
    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    // FindMember below may only be called on an object, so an empty body, broken JSON or a bare
    // array ends here as a refusal.
    if (doc.HasParseError() || !doc.IsObject()) return false;
    auto code = doc.FindMember("code");
    // The type test guards GetInt64, which needs an integer: "1000" in quotes or 1000.0 is
    // refused, not converted.
    if (code == doc.MemberEnd() || !code->value.IsInt64()) return false;
    return code->value.GetInt64() == kRegistered;
}

QVRegisterAppTask::QVRegisterAppTask() = default;

int64_t QVRegisterAppTask::GetAppID() { return appId; }

std::string QVRegisterAppTask::BuildDocument(std::string sn, int32_t sport) {
    QVAgentConfig* config = QVAgentAPP::Instance()->getConfig();
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("appId");
    // The ids go out unsigned; a negative one would appear as its 64-bit two's complement value,
    // -1 as 18446744073709551615.
    w.Uint64(static_cast<uint64_t>(appId));
    w.Key("accountId");
    w.Int(config->GetAccountID());
    w.Key("agentId");
    w.Uint64(static_cast<uint64_t>(config->GetAgentID()));
    w.Key("hostId");
    w.Uint64(static_cast<uint64_t>(config->GetHostID()));
    w.Key("sn");
    w.String(sn.c_str(), static_cast<rapidjson::SizeType>(sn.size()));
    w.Key("sport");
    w.Int(sport);
    w.Key("codeType");
    w.Int(1002);
    std::string appName = config->GetAppName();
    w.Key("appName");
    w.String(appName.c_str(), static_cast<rapidjson::SizeType>(appName.size()));
    w.Key("serviceType");
    w.String("JAVA");
    w.Key("app_type");
    w.Int(1);
    w.EndObject();
    return std::string(out.GetString(), out.GetSize());
}

bool QVRegisterAppTask::RegisterApp(std::string sn, int32_t sport) {
    QVAgentAPP* app = QVAgentAPP::Instance();
    // The client lives for this call only; `http` never outlives it.
    std::unique_ptr<QVHttpUtil> client(new QVHttpUtil());
    http = client.get();
    client->host = app->GetConfigItem(configkey::kConfigDomain);
    client->InitHttp();

    // Must precede BuildDocument, which reads appId. Zero means not yet derived; a nonzero id is
    // kept even if the post fails or the application name changes later.
    if (appId == 0) appId = generateAppID(app->getConfig()->GetAppName());
    std::string document = BuildDocument(std::move(sn), sport);

    std::string reply;
    int32_t err = client->HttpPost("/v2/app/create", document, reply);
    // Cleared ahead of both returns, since the client is destroyed on leaving.
    http = nullptr;
    if (err != 0) {
        QVLogger::Instance()->AppendLogData(LOG_ERROR,
                                            "RegisterApp http post failed, err is " + HttpErrorName(err));
        return false;
    }
    QVLogger::Instance()->AppendLogData(LOG_INFO, "ReginsterApp data is " + document);
    QVLogger::Instance()->AppendLogData(LOG_INFO, "ReginsterApp " + reply);
    return RegistrationAccepted(reply);
}

}  // namespace QUORVELLE
