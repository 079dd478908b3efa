#pragma once
// The configuration keys the engine reads, stored through QVAgentAPP::InsertConfigToMap. Plain
// constants: any thread may use them; nothing here blocks or allocates. README.md's
// "Configuration keys" table lists exactly these keys (checked by
// ConfigKeys.ReadmeTableListsExactlyTheCatalogue).
//
// Each row: the constant, the key as callers store it, and when the engine reads it. A new key
// is added here and to the README table; the reading site then uses the constant.
#define QV_CONFIGURATION_KEYS(KEY)                                                          \
    KEY(kSwitchTcpMode, "switch.tcp.mode", "once, when the send thread starts")             \
    KEY(kTcpConnectIp, "tcp.connect.ip", "at every TCP connection attempt")                 \
    KEY(kTcpConnectPort, "tcp.connect.port", "at every TCP connection attempt")             \
    KEY(kConfigDomain, "ConfigDomain",                                                      \
        "at every registration attempt; for HTTP export once, when the send thread starts") \
    KEY(kHeartbeatCycleInterval, "heartbeat.cycle.interval", "every send cycle")            \
    KEY(kAppName, "appName", "when stored, applied only before InitAgent")                  \
    KEY(kAgentLogLevel, "agent.log.level", "when stored")                                   \
    KEY(kAgentLogSize, "agent.log.size", "when stored")                                     \
    KEY(kAgentLogNum, "agent.log.num", "when stored")                                       \
    KEY(kTracerMaxStacks, "tracer.max.stacks", "when stored; each new trace copies it")     \
    KEY(kTracerMinMethodTime, "tracer.min.method.time", "when stored; each new trace copies it")

namespace QUORVELLE {
namespace configkey {

#define QV_CONFIGURATION_KEY_CONSTANT(constant, key, whenRead) inline constexpr char constant[] = key;
QV_CONFIGURATION_KEYS(QV_CONFIGURATION_KEY_CONSTANT)
#undef QV_CONFIGURATION_KEY_CONSTANT

struct Entry {
    const char* key;
    const char* whenRead;
};

// Every key, in the order of the list above.
inline constexpr Entry kAll[] = {
#define QV_CONFIGURATION_KEY_ENTRY(constant, key, whenRead) {constant, whenRead},
    QV_CONFIGURATION_KEYS(QV_CONFIGURATION_KEY_ENTRY)
#undef QV_CONFIGURATION_KEY_ENTRY
};

}  // namespace configkey
}  // namespace QUORVELLE
