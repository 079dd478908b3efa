// The catalogue of configuration keys against the README's "Configuration keys" table: a key the
// engine reads but the table omits, or a documented key the engine no longer reads, fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/qvconfigkeys.h"

namespace {

std::multiset<std::string> catalogueKeys() {
    std::multiset<std::string> keys;
    for (const QUORVELLE::configkey::Entry& e : QUORVELLE::configkey::kAll) keys.insert(e.key);
    return keys;
}

// The first cell of every row of the table under "## Configuration keys", backticks removed; the
// heading row and the separator row are not keys.
std::multiset<std::string> readmeTableKeys() {
    std::ifstream in(std::string(JVMPROBE_SOURCE_DIR) + "/README.md");
    static const std::regex row(R"(^\| `([^`|]+)` \|.*\|$)");
    std::multiset<std::string> keys;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            if (inSection) break;
            inSection = line == "## Configuration keys";
            continue;
        }
        std::smatch m;
        if (inSection && std::regex_match(line, m, row)) keys.insert(m[1]);
    }
    return keys;
}

std::string joined(const std::multiset<std::string>& keys) {
    std::ostringstream out;
    for (const std::string& k : keys) out << k << '\n';
    return out.str();
}

TEST(ConfigKeys, ReadmeTableListsExactlyTheCatalogue) {
    std::multiset<std::string> catalogue = catalogueKeys();
    std::multiset<std::string> readme = readmeTableKeys();
    ASSERT_FALSE(readme.empty()) << "README's configuration key table not found";
    EXPECT_EQ(std::set<std::string>(catalogue.begin(), catalogue.end()).size(), catalogue.size())
        << "a key is listed twice in the catalogue:\n"
        << joined(catalogue);
    EXPECT_EQ(joined(readme), joined(catalogue)) << "README table (left) against the catalogue (right)";
}

}  // namespace
