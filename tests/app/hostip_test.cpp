// Host identity: the default-route parsing and the text-prefix choice of the local address, fed
// with route lines and address lists so no host network is involved; the identity record and
// the snapshot the senders take of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "core/qvidentitysnapshot.h"

using namespace QUORVELLE;
using Lines = std::vector<std::string>;

namespace {

// One table row: `routes` are the route lines, `addresses` the interface addresses in the order
// they are tried, and an empty `expected` means that no address may be chosen. `name` also becomes
// the suffix of the generated test name, so it must be unique and hold only letters, digits or
// underscores.
struct HostIpCase {
    const char* name;
    Lines routes;
    Lines addresses;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostIpCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const HostIpCase& c, std::ostream* os) { *os << c.name; }

class ChooseHostIp : public ::testing::TestWithParam<HostIpCase> {};

TEST_P(ChooseHostIp, PicksTheAddressOnTheGatewaysNetwork) {
    const HostIpCase& c = GetParam();
    EXPECT_EQ(hostip::ChooseHostIp(c.routes, c.addresses), c.expected);
}

const Lines kLoopbackAndLan = {"127.0.0.1", "192.168.1.23"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseHostIp,
    ::testing::Values(
        HostIpCase{
            "ThreePartPrefix", {"default via 192.168.1.1 dev eth0\n"}, kLoopbackAndLan, "192.168.1.23"},
        HostIpCase{"TwoPartPrefixWhenThreePartMisses",
                   {"default via 192.168.1.1 dev eth0\n"},
                   {"127.0.0.1", "192.168.7.5"},
                   "192.168.7.5"},
        HostIpCase{"PrefixIsPlainText", {"default via 10.1.2.1 dev eth0\n"}, {"10.1.25.3"}, "10.1.25.3"},
        HostIpCase{"ThreePartWinsOverEarlierTwoPart",
                   {"default via 10.1.2.1 dev eth0\n"},
                   {"10.1.9.9", "10.1.2.7"},
                   "10.1.2.7"},
        HostIpCase{"FirstMatchInInterfaceOrder",
                   {"default via 10.1.2.1 dev eth0\n"},
                   {"10.1.2.8", "10.1.2.7"},
                   "10.1.2.8"},
        HostIpCase{"NoAddressOnEitherNetwork", {"default via 10.1.2.1 dev eth0\n"}, kLoopbackAndLan, ""},
        HostIpCase{"NoDefaultRoute",
                   {"10.0.0.0/8 dev eth0 proto kernel scope link src 10.0.0.5\n"},
                   {"10.0.0.5"},
                   ""},
        HostIpCase{"NoRouteLinesAtAll", {}, kLoopbackAndLan, ""},
        HostIpCase{"ShortLinesSkipped",
                   {"default\n", "\n", "default via 192.168.1.1 dev eth0\n"},
                   kLoopbackAndLan,
                   "192.168.1.23"},
        HostIpCase{"OtherRoutesBeforeTheDefaultSkipped",
                   {"172.17.0.0/16 dev docker0 proto kernel\n", "default via 192.168.1.1 dev eth0\n"},
                   kLoopbackAndLan,
                   "192.168.1.23"},
        // Only the first default route is examined, even when it yields nothing.
        HostIpCase{"FirstDefaultRouteWithoutGatewayEndsTheSearch",
                   {"default via  \n", "default via 192.168.1.1 dev eth0\n"},
                   kLoopbackAndLan,
                   ""},
        HostIpCase{"FirstDefaultRouteOnOtherNetworkEndsTheSearch",
                   {"default via 10.9.9.1 dev eth1\n", "default via 192.168.1.1 dev eth0\n"},
                   kLoopbackAndLan,
                   ""},
        HostIpCase{
            "LineMustBeginWithDefaultVia", {" default via 192.168.1.1 dev eth0\n"}, kLoopbackAndLan, ""},
        HostIpCase{"TabsSeparateWords", {"default\tvia\t192.168.1.1\tdev eth0\n"}, kLoopbackAndLan, ""},
        HostIpCase{"GatewayWithoutDotsNeverMatchesEmptyPrefix",
                   {"default via fe80 dev eth0\n"},
                   kLoopbackAndLan,
                   ""},
        HostIpCase{"RepeatedBlanksBetweenWords",
                   {"default via    192.168.1.1 dev eth0\n"},
                   kLoopbackAndLan,
                   "192.168.1.23"}),
    [](const ::testing::TestParamInfo<HostIpCase>& info) { return std::string(info.param.name); });

// The longer prefix ends before the third dot and the shorter before the second. If the third dot
// is missing, the longer prefix is the whole text; if the second is missing, the shorter one is
// empty. So 10.1.2 gives 10.1.2 and 10.1, while 10.1 gives 10.1 and nothing.
TEST(GatewayPrefixes, SplitAtTheThirdAndSecondDot) {
    struct Case {
        std::string gateway, three, two;
    };
    const Case cases[] = {
        {"10.1.2.254", "10.1.2", "10.1"},
        {"10.1.2", "10.1.2", "10.1"},
        {"10.1", "10.1", ""},
        {"fe80", "fe80", ""},
        {"", "", ""},
        {"1.2.3.4.5", "1.2.3", "1.2"},
    };
    for (const Case& c : cases) {
        // The outputs start as "x" so that a row expecting an empty prefix proves the function
        // cleared it; with empty strings a function that wrote nothing would pass those rows.
        std::string three = "x", two = "x";
        hostip::GatewayPrefixes(c.gateway, three, two);
        EXPECT_EQ(three, c.three) << c.gateway;
        EXPECT_EQ(two, c.two) << c.gateway;
    }
}

// Every string begins with the empty string, so an empty prefix would otherwise pick the first
// address. This matters because GatewayPrefixes leaves the shorter prefix empty for a gateway such
// as fe80, which must lead to no choice instead of 127.0.0.1.
TEST(FirstAddressWithPrefix, EmptyTextsNeverMatch) {
    EXPECT_EQ(hostip::FirstAddressWithPrefix({"10.0.0.1"}, ""), "");
    EXPECT_EQ(hostip::FirstAddressWithPrefix({"", "10.0.0.1"}, "10.0"), "10.0.0.1");
    // An address shorter than the prefix is no match, even though the prefix begins with it.
    EXPECT_EQ(hostip::FirstAddressWithPrefix({"10.0"}, "10.0.0"), "");
}

TEST(GatewayFromRouteLines, TheThirdWordOfTheFirstDefaultRoute) {
    // The words after the gateway, here the device, protocol and metric, have no influence on the
    // result.
    EXPECT_EQ(hostip::GatewayFromRouteLines({"default via 172.31.0.1 dev ens5 proto dhcp metric 100\n"}),
              "172.31.0.1");
    // Without a trailing newline (the last line of a stream) the line is still read.
    EXPECT_EQ(hostip::GatewayFromRouteLines({"default via 172.31.0.1"}), "172.31.0.1");
    // Exactly ten characters, newline included: skipped.
    EXPECT_EQ(hostip::GatewayFromRouteLines({"default v\n", "default via 1.2.3.4\n"}), "1.2.3.4");
}

// The production path against this host: whatever it chooses must be one of its own addresses.
TEST(GetRealIp, ChoosesALocalAddressOrNothing) {
    const std::string ip = get_real_ip();
    // An empty result is legitimate, for instance in a container without a default route, so the
    // test is skipped there and not failed.
    if (ip.empty()) GTEST_SKIP() << "no default route with a local address on this host";
    const Lines local = hostip::InterfaceAddresses();
    EXPECT_NE(std::find(local.begin(), local.end(), ip), local.end()) << ip;

    // Sixteen bytes hold the longest dotted IPv4 text, 15 characters, and its terminating zero.
    char out[16] = {0};
    // The whole chosen address serves as the text to look for, so the lookup has to report a hit
    // and write that same address into the buffer.
    ASSERT_EQ(getIfaddrsIp(out, ip.c_str()), 1);
    EXPECT_EQ(std::string(out), ip);
    // An IPv4 octet ends at 255, so no interface address can begin with 999. and the result is 0
    // on every host. Empty text also counts as no match, the same rule FirstAddressWithPrefix
    // keeps.
    EXPECT_EQ(getIfaddrsIp(out, "999."), 0);
    EXPECT_EQ(getIfaddrsIp(out, ""), 0);
}

TEST(AgentConfig, InitialValuesAndSetters) {
    QVAgentConfig config;
    EXPECT_EQ(config.GetAppName(), "");
    EXPECT_EQ(config.GetAccountID(), 0);
    EXPECT_EQ(config.GetHostID(), 0);
    EXPECT_EQ(config.GetAgentID(), 0);
    EXPECT_EQ(config.GetSendLimitCount(), 20);
    EXPECT_EQ(config.GetLogSize(), 50);
    EXPECT_EQ(config.GetLogCount(), 4);
    // The period is -1 until SetTaskInfo supplies one, which keeps an unset period apart from a
    // period of zero.
    EXPECT_EQ(config.GetPeriod(), -1);
    EXPECT_EQ(config.GetProcessJvmId(), 0);
    // Compared with a fresh call instead of a literal, so the check also holds on a host where
    // both are empty.
    EXPECT_EQ(config.GetHostIP(), get_real_ip());
    EXPECT_FALSE(config.GetHostName().empty());

    config.SetAppName("shop");
    config.SetAccountID(-1);
    // The two ends of the 64-bit range would expose an identifier that is narrowed to 32 bits on
    // its way through a setter or getter.
    config.SetHostID(INT64_MIN);
    config.SetAgentID(INT64_MAX);
    // The arguments are positional and several neighbours are strings, so a swapped pair would
    // still compile. Each text here is different, which lets the getters below reveal such a swap.
    config.SetTaskInfo(60, "/srv", "/usr/bin/java", "parent", 4242, "10.0.0.1", "10.0.0.2", "node-7");
    EXPECT_EQ(config.GetAppName(), "shop");
    EXPECT_EQ(config.GetAccountID(), -1);
    EXPECT_EQ(config.GetHostID(), INT64_MIN);
    EXPECT_EQ(config.GetAgentID(), INT64_MAX);
    EXPECT_EQ(config.GetPeriod(), 60);
    EXPECT_EQ(config.GetUserDir(), "/srv");
    EXPECT_EQ(config.GetProcessPath(), "/usr/bin/java");
    EXPECT_EQ(config.GetParentTaskName(), "parent");
    EXPECT_EQ(config.GetProcessJvmId(), 4242);
    EXPECT_EQ(config.GetPhysicalSip(), "10.0.0.1");
    EXPECT_EQ(config.GetSip(), "10.0.0.2");
    EXPECT_EQ(config.GetSn(), "node-7");
}

// The senders read the identity through a snapshot; each value must come from its own getter.
TEST(AgentConfig, SnapshotCarriesEveryIdentityValue) {
    QVAgentConfig config;
    config.SetAppName("shop");
    config.SetAccountID(-7);
    config.SetHostID(INT64_MIN);
    config.SetAgentID(INT64_MAX);
    config.SetTaskInfo(60, "/srv", "/usr/bin/java", "parent", 4242, "10.0.0.1", "10.0.0.2", "node-7");
    QVAgentAPP* app = QVAgentAPP::Instance();
    QVAgentConfig* previous = app->getConfig();
    // Take() has no parameters and reads the configuration installed in the application singleton,
    // so the local one is put in its place for the duration of the call.
    app->setConfig(&config);
    const QVIdentitySnapshot id = QVIdentitySnapshot::Take();
    // The old pointer goes back before any check runs. `config` lives on this stack frame, and the
    // singleton would otherwise keep a dangling pointer once the test returns.
    app->setConfig(previous);

    // Address and host name depend on the machine, so they are compared with the getters; the
    // other values were set above and are compared with literals.
    EXPECT_EQ(id.hostIp, config.GetHostIP());
    EXPECT_EQ(id.hostName, config.GetHostName());
    EXPECT_EQ(id.appName, "shop");
    EXPECT_EQ(id.accountId, -7);
    EXPECT_EQ(id.hostId, INT64_MIN);
    EXPECT_EQ(id.agentId, INT64_MAX);
    EXPECT_EQ(id.period, 60);
    EXPECT_EQ(id.userDir, "/srv");
    EXPECT_EQ(id.processPath, "/usr/bin/java");
    EXPECT_EQ(id.parentTaskName, "parent");
    EXPECT_EQ(id.physicalSip, "10.0.0.1");
    EXPECT_EQ(id.processJvmId, 4242);
}

}  // namespace
