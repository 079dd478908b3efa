/*
 * Pins down the observable results of the utility helpers: digests, splitting, hex and id
 * derivation, case mapping, clocks and random ids. Most tests feed a table or a full byte range
 * through a helper and compare with fixed values. The clock and id tests cannot know the answer,
 * so they check order, layout, spread and distinctness instead. Some tests touch process-wide
 * state, namely the locale, the C library generator and a forked child.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "util/comm.h"
#include "util/jniToCpp.h"
#include "util/md5.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace {

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(md5(c.text), c.digest) << '"' << c.text << '"';
        // The constructor that takes text yields a finished digest at once, while a
        // default-constructed object needs update() and finalize().
        EXPECT_EQ(MD5(c.text).hexdigest(), c.digest) << '"' << c.text << '"';
    }
}

TEST(Md5, DigestsEveryByteAndFeedsInAnySplit) {
    // A NUL inside the text is digested like any other byte (no C-string step).
    EXPECT_EQ(md5(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
    // Lengths around the 56- and 64-byte padding boundaries, fed whole and in odd pieces.
    for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string text(len, '\0');
        // The multiplier is odd, so the bytes run through all 256 values before repeating, and
        // zero and high bytes get digested too.
        for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>(i * 31 + 7);
        MD5 pieces;
        // Piece sizes cycle 1, 2, ... 13, 1, and the last piece is cut to what remains. Length 55
        // is exactly the pieces 1 to 10; length 56 adds an eleventh of one byte.
        for (size_t at = 0, step = 1; at < len; at += step, step = step % 13 + 1) {
            size_t n = std::min(step, len - at);
            pieces.update(text.data() + at, static_cast<MD5::size_type>(n));
        }
        pieces.finalize();
        EXPECT_EQ(pieces.hexdigest(), md5(text)) << len;
    }
}

TEST(Md5, StateBeforeAndAfterFinalize) {
    MD5 state;
    // An unfinished digest reads as the empty string, before and after input alike.
    EXPECT_EQ(state.hexdigest(), "");
    state.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(state.hexdigest(), "");
    state.finalize();
    EXPECT_EQ(state.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    state.update("more", 4);  // ignored once finalized
    // A second finalize() must not pad and transform again, or the digest of "abc" would change.
    state.finalize();
    EXPECT_EQ(state.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    std::ostringstream out;
    out << state;
    EXPECT_EQ(out.str(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Split, PiecesAsSpecified) {
    struct Case {
        std::string text, delimiter;
        std::vector<std::string> pieces;
    };
    // Every delimiter ends a piece, so n matches give n + 1 pieces, empty ones included. Matching
    // runs left to right without overlap: "a:::b" at "::" leaves ":b". An empty delimiter matches
    // nowhere and gives the whole text.
    const std::vector<Case> cases = {
        {"a;b;", ";", {"a", "b", ""}},
        {"abc", ";", {"abc"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"abc,", ",", {"abc", ""}},
        {"", ",", {""}},
        {";", ";", {"", ""}},
        {"a::b:c::", "::", {"a", "b:c", ""}},
        {"a:::b", "::", {"a", ":b"}},
        {"/opt/app/logs", "/", {"", "opt", "app", "logs"}},
        {"a;b", "", {"a;b"}},
    };
    for (const Case& c : cases) {
        // The element already present shows that split() appends and does not clear the caller's
        // vector.
        std::vector<std::string> pieces{"kept"};
        split(c.text, pieces, c.delimiter);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << '"' << c.text << "\" at \"" << c.delimiter << '"';
    }
}

TEST(AppId, HexDigitsAndDerivedIdentifiers) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hex_char_value(digits[i]), values[i]);
    // These are mostly the neighbours of the valid ranges, such as '/' and ':' around the digits.
    // They give 0, the same as '0', so a caller cannot detect a bad digit from the result.
    for (char c : std::string("gG-/ :@`\x80")) EXPECT_EQ(hex_char_value(c), 0) << int(c);

    // Fixed numbers, so any change to how an id is derived from its text fails here, even one that
    // stays consistent within a single run.
    EXPECT_EQ(generateAppID("abc"), 5000305517812960LL);
    EXPECT_EQ(generateAppID("test"), 10559367823108141LL);
    EXPECT_EQ(generateAppID(""), 8208578559006102LL);
    EXPECT_EQ(generateAppID("10.0.0.58080"), generateAppID("10.0.0.58080"));
}

TEST(CaseConversion, ChangesOnlyAsciiLettersInCLocale) {
    // The locale is process-wide and decides which bytes count as letters. In "C" the two bytes of
    // a UTF-8 letter such as C3 84 must pass through unchanged.
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(toUpperCase("abc-\xC3\x84"), "ABC-\xC3\x84");
    EXPECT_EQ(toLowerCase("ABC-\xC3\x84z"), "abc-\xC3\x84z");
    // Byte 0 comes first, so a conversion that stopped at a NUL would fail the size check below.
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    std::string upper = toUpperCase(all), lower = toLowerCase(all);
    ASSERT_EQ(upper.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(upper[i]), (i >= 'a' && i <= 'z') ? i - 32 : i);
        EXPECT_EQ(static_cast<unsigned char>(lower[i]), (i >= 'A' && i <= 'Z') ? i + 32 : i);
    }
}

TEST(Clocks, ReadingsAgree) {
    // The two microsecond readings bracket the coarser ones. Division truncates but keeps order:
    // with us0 = 5000999 the bound is 5000, so a millisecond reading of 5000 or 5001 passes. The
    // order of these four calls is what makes the comparisons valid.
    int64_t us0 = getCurrentTimeMicrosecond();
    int64_t ms = getCurrentTimeMillisecond();
    int64_t s = getCurrentTimeSecond();
    int64_t us1 = getCurrentTimeMicrosecond();
    EXPECT_LE(us0 / 1000, ms);
    EXPECT_LE(ms, us1 / 1000);
    EXPECT_LE(us0 / 1000000, s);
    EXPECT_LE(s, us1 / 1000000);
    EXPECT_GT(us0, 1600000000LL * 1000000);  // microseconds since the epoch, not seconds
    for (int i = 0; i < 1000; ++i) {
        // The reading is only the part within the current second, so it wraps and cannot be used
        // alone to measure elapsed time.
        int64_t ns = getCurrentTimeNanoSecond();
        EXPECT_GE(ns, 0);
        EXPECT_LE(ns, 999999999);
    }
}

// Accepts lowercase version 4 ids only: dashes at 8, 13, 18 and 23, the version digit '4' at 14,
// and a variant digit 8, 9, a or b at 19. The special positions are tested before the general hex
// rule, which would let other digits through there. The text must end in a NUL.
bool hasUuidLayout(const char* id) {
    if (std::strlen(id) != 36) return false;
    for (int i = 0; i < 36; ++i) {
        char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (i == 14) {
            if (c != '4') return false;
        } else if (i == 19) {
            if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

TEST(RandomUuid, MillionCallsDistinctAndWellFormed) {
    std::unordered_set<std::string> seen;
    seen.reserve(1000000);
    char buffer[40];
    int counts[36][16] = {};
    for (int i = 0; i < 1000000; ++i) {
        // Refilled on each round so that index 37, the first byte after 36 characters and the NUL,
        // reveals an overrun.
        std::memset(buffer, 'x', sizeof(buffer));
        ASSERT_EQ(random_uuid(buffer), buffer);
        ASSERT_TRUE(hasUuidLayout(buffer)) << buffer;
        ASSERT_EQ(buffer[37], 'x') << "wrote past the 37 bytes";
        ASSERT_TRUE(seen.insert(buffer).second) << "repeated " << buffer << " after " << i;
        for (int p = 0; p < 36; ++p) {
            if (buffer[p] != '-') counts[p][hex_char_value(buffer[p])]++;
        }
    }
    // Every free digit takes every value: a stuck or biased position would show here.
    for (int p = 0; p < 36; ++p) {
        if (p == 8 || p == 13 || p == 18 || p == 23 || p == 14) continue;
        // A free digit has 16 values, so each is expected 62500 times, give or take 6250. Position
        // 19 has four, so 250000 give or take 25000. Chance alone strays by a few hundred, far
        // inside the margin.
        int values = p == 19 ? 4 : 16;
        for (int v = 0; v < 16; ++v) {
            bool possible = p == 19 ? (v >= 8 && v <= 11) : true;
            if (possible) {
                EXPECT_NEAR(counts[p][v], 1000000 / values, 1000000 / values / 10) << p << ' ' << v;
            }
        }
    }
}

TEST(RandomUuid, LeavesTheCLibraryGeneratorAlone) {
    char buffer[37];
    srand(12345);
    std::vector<int> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(rand());
    srand(12345);
    std::vector<int> seen;
    for (int i = 0; i < 8; ++i) {
        // Drawing ids between the rand() calls means that any use of rand() or srand() inside
        // random_uuid() would shift the values that follow.
        seen.push_back(rand());
        random_uuid(buffer);
    }
    EXPECT_EQ(seen, expected);
}

TEST(RandomUuid, ForkedChildDoesNotRepeatItsParent) {
    char parentId[37], childId[37] = {};
    random_uuid(parentId);  // the parent's generator is seeded before the fork
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char id[37];
        random_uuid(id);
        ssize_t n = write(pipeFds[1], id, 37);
        // _exit() skips exit handlers and stdio flushing, so the child does not run the test
        // program's own shutdown or print its buffered output twice.
        _exit(n == 37 ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies before writing gives read() an end of
    // file; otherwise the read would block forever.
    close(pipeFds[1]);
    ASSERT_EQ(read(pipeFds[0], childId, 37), 37);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    random_uuid(parentId);  // what the parent draws next, the same draw the child made
    EXPECT_TRUE(hasUuidLayout(childId));
    EXPECT_STRNE(childId, parentId);
}

}  // namespace
