/*
 * Holds the identity values of the monitored process and works out which local IPv4 address to
 * report for it. The constructor reads the host name and address once; the remaining values come
 * from the setters, which take no lock and so have to run before other threads read them. For the
 * address, the output of "ip route" gives the default gateway, and the first interface address
 * sharing its leading parts is chosen. A lookup that fails gives an empty string or a zero result
 * instead of an error.
 */
#include "core/quorvelleconfig.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace QUORVELLE {

QVAgentConfig::QVAgentConfig() {
    char name[128] = {0};
    if (gethostname(name, sizeof name) == 0) {
        // POSIX does not say whether a name cut to fit the buffer is terminated, so the last byte
        // is set here.
        name[sizeof name - 1] = '\0';
        hostName = name;
    }
    // Waits for a child process to finish. The address is not looked up again, so a later network
    // change does not show in it.
    hostIp = get_real_ip();
}

std::string QVAgentConfig::GetHostName() { return hostName; }
void QVAgentConfig::SetAppName(std::string name) { appName = std::move(name); }
std::string QVAgentConfig::GetAppName() { return appName; }
void QVAgentConfig::SetAccountID(int32_t id) { accountId = id; }
int32_t QVAgentConfig::GetAccountID() { return accountId; }
void QVAgentConfig::SetHostID(int64_t id) { hostId = id; }
int64_t QVAgentConfig::GetHostID() { return hostId; }
void QVAgentConfig::SetAgentID(int64_t id) { agentId = id; }
int64_t QVAgentConfig::GetAgentID() { return agentId; }
// This value and the two log values below have no setter and keep their initial 20, 50 and 4.
int32_t QVAgentConfig::GetSendLimitCount() { return sendLimitCount; }
int32_t QVAgentConfig::GetLogSize() { return logSize; }
int32_t QVAgentConfig::GetLogCount() { return logCount; }
std::string QVAgentConfig::GetHostIP() { return hostIp; }

// Replaces all eight values one by one, so a concurrent reader could see a mixture. Until the
// first call the period is -1.
void QVAgentConfig::SetTaskInfo(int64_t period_, std::string userDir_, std::string processPath_,
                                std::string parentTaskName_, int64_t processJvmId_, std::string physicalSip_,
                                std::string sip_, std::string sn_) {
    period = period_;
    userDir = std::move(userDir_);
    processPath = std::move(processPath_);
    parentTaskName = std::move(parentTaskName_);
    processJvmId = processJvmId_;
    physicalSip = std::move(physicalSip_);
    sip = std::move(sip_);
    sn = std::move(sn_);
}

int64_t QVAgentConfig::GetPeriod() { return period; }
int64_t QVAgentConfig::GetProcessJvmId() { return processJvmId; }
std::string QVAgentConfig::GetUserDir() { return userDir; }
std::string QVAgentConfig::GetProcessPath() { return processPath; }
std::string QVAgentConfig::GetParentTaskName() { return parentTaskName; }
std::string QVAgentConfig::GetPhysicalSip() { return physicalSip; }
std::string QVAgentConfig::GetSip() { return sip; }
std::string QVAgentConfig::GetSn() { return sn; }

namespace hostip {

namespace {
// Line ends count as blanks because fgets keeps them, and they would otherwise stick to the last
// word.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::string GatewayFromRouteLines(const std::vector<std::string>& lines) {
    static const char kDefaultVia[] = "default via";
    for (const std::string& line : lines) {
        if (line.size() <= 10) continue;
        // The array size includes the terminating zero, hence the minus one: 11 characters are
        // compared, and only at the start of the line.
        if (line.compare(0, sizeof kDefaultVia - 1, kDefaultVia) != 0) continue;
        // Only the first default route counts, even when it yields nothing.
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size() && words.size() < 3) {
            while (i < line.size() && isBlank(line[i])) ++i;
            size_t start = i;
            while (i < line.size() && !isBlank(line[i])) ++i;
            // At the end of a line the blank skip can leave nothing to take, and no empty word is
            // stored then.
            if (i > start) words.push_back(line.substr(start, i - start));
        }
        return words.size() < 3 ? std::string() : words[2];
    }
    return std::string();
}

void GatewayPrefixes(const std::string& gateway, std::string& threePart, std::string& twoPart) {
    size_t first = gateway.find('.');
    size_t second = first == std::string::npos ? std::string::npos : gateway.find('.', first + 1);
    size_t third = second == std::string::npos ? std::string::npos : gateway.find('.', second + 1);
    // With fewer than three dots the whole gateway serves as the longer prefix: "10.0" gives
    // "10.0" and an empty shorter one.
    threePart = third == std::string::npos ? gateway : gateway.substr(0, third);
    twoPart = second == std::string::npos ? std::string() : gateway.substr(0, second);
}

std::string FirstAddressWithPrefix(const std::vector<std::string>& addresses, const std::string& prefix) {
    // Every text begins with the empty string, so without this test the first non-empty address
    // would be returned.
    if (prefix.empty()) return std::string();
    for (const std::string& address : addresses) {
        if (!address.empty() && address.size() >= prefix.size() &&
            address.compare(0, prefix.size(), prefix) == 0)
            return address;
    }
    return std::string();
}

std::string ChooseHostIp(const std::vector<std::string>& routeLines,
                         const std::vector<std::string>& addresses) {
    std::string gateway = GatewayFromRouteLines(routeLines);
    if (gateway.empty()) return std::string();
    std::string threePart, twoPart;
    GatewayPrefixes(gateway, threePart, twoPart);
    std::string found = FirstAddressWithPrefix(addresses, threePart);
    if (found.empty()) found = FirstAddressWithPrefix(addresses, twoPart);
    return found;
}

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> addresses;
    struct ifaddrs* list = nullptr;
    // On failure no list was allocated, so there is nothing to free.
    if (getifaddrs(&list) != 0) return addresses;
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null pointer here, which must be tested before the
        // family is read. The family test is also what permits the cast to sockaddr_in below.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {0};
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) addresses.push_back(text);
    }
    // The entries belong to the list, so the texts were copied into the vector before this.
    freeifaddrs(list);
    return addresses;
}

}  // namespace hostip

}  // namespace QUORVELLE

using namespace QUORVELLE;

int getIfaddrsIp(char* out, const char* prefix) {
    // Has to come first, because building a std::string from a null prefix is undefined.
    if (out == nullptr || prefix == nullptr) return 0;
    std::string found = hostip::FirstAddressWithPrefix(hostip::InterfaceAddresses(), prefix);
    // The caller's buffer is left untouched when the result is 0.
    if (found.empty()) return 0;
    // A dotted IPv4 text is at most 15 characters, so it always fits the 16-byte buffer.
    std::snprintf(out, 16, "%s", found.c_str());
    return 1;
}

std::string get_real_ip() {
    // The command runs through a shell, so popen can succeed even when the tool is missing. No
    // lines arrive then, and the result is empty.
    FILE* route = popen("ip route", "r");
    if (route == nullptr) return std::string();
    std::vector<std::string> lines;
    // A line longer than 1023 characters arrives in several pieces, each stored as an element of
    // its own.
    char buffer[1024];
    // Read to the end so the child does not die of a broken pipe; only the lines up to the first
    // default route matter.
    while (std::fgets(buffer, sizeof buffer, route) != nullptr) lines.emplace_back(buffer);
    pclose(route);

    // Saves listing the interfaces when there is no gateway to compare them with.
    if (hostip::GatewayFromRouteLines(lines).empty()) return std::string();
    return hostip::ChooseHostIp(lines, hostip::InterfaceAddresses());
}
