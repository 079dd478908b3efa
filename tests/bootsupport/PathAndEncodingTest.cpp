// Path and text-encoding functions of the bootstrap: tables of ordinary and hostile inputs.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <regex>

#include "ChildProcess.h"
#include "EncodingSupport.h"
#include "EncodingSupport_md.h"
#include "FileSystemSupport_md.h"
#include "PathCharsValidator.h"
#include "canonicalize_md.h"

namespace {

// Appends one char per value, so embedded zero bytes survive; building a std::string from a
// literal would stop at the first NUL and lose inputs such as {0x61, 0x00}.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Gives a space-separated dump, so failures on NUL or malformed bytes stay readable. The loop
// variable is unsigned char because a negative char would give a negative index after the shift:
// 0xC3 gives digits[12] and digits[3], printed as "C3".
std::string hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Converts as the bootstrap's callers do: only when the length answer differs from the input's.
std::string toModified(const std::string& in) {
    int len = modifiedUtf8LengthOfUtf8(in.data(), static_cast<int>(in.size()));
    // An unchanged length covers two situations that need no conversion: text that is the same in
    // both encodings, and malformed text that is passed on as it is.
    if (len == static_cast<int>(in.size())) return in;
    // Filled with 0x7f so that the terminator check below passes only if the conversion itself
    // wrote a zero at out[len].
    std::vector<char> out(static_cast<size_t>(len) + 1, '\x7f');
    convertUtf8ToModifiedUtf8(in.data(), static_cast<int>(in.size()), out.data(), len + 1);
    EXPECT_EQ(out[static_cast<size_t>(len)], '\0') << "result not terminated at its length";
    return std::string(out.data(), static_cast<size_t>(len));
}

// A NUL grows from one byte to two, and a four-byte sequence becomes two three-byte surrogates, so
// "mixed" has length 1 + 2 + 6 + 1 = 10. For U+1F600, subtracting 0x10000 leaves 0xF600; the upper
// ten bits give 0xD83D and the lower ten 0xDE00, encoded as ED A0 BD and ED B8 80.
TEST(BootModifiedUtf8, LengthAndConversion) {
    struct Case {
        const char* what;
        std::string in;
        int length;
        std::string converted;
    } cases[] = {
        {"empty", "", 0, ""},
        {"ascii", "java/lang/String", 16, "java/lang/String"},
        {"NUL counts two", bytes({0x61, 0x00}), 3, bytes({0x61, 0xC0, 0x80})},
        {"only NULs", bytes({0, 0}), 4, bytes({0xC0, 0x80, 0xC0, 0x80})},
        {"two-byte kept", bytes({0x63, 0xC3, 0xA9}), 3, bytes({0x63, 0xC3, 0xA9})},
        {"three-byte kept", bytes({0xE2, 0x82, 0xAC}), 3, bytes({0xE2, 0x82, 0xAC})},
        {"U+1F600 as surrogate pair", bytes({0xF0, 0x9F, 0x98, 0x80}), 6,
         bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
        {"U+10000 lowest supplementary", bytes({0xF0, 0x90, 0x80, 0x80}), 6,
         bytes({0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80})},
        {"U+10FFFF highest", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 6, bytes({0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF})},
        {"mixed", bytes({'a', 0, 0xF0, 0x9F, 0x98, 0x80, 'b'}), 10,
         bytes({'a', 0xC0, 0x80, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 'b'})},
        // Malformed input answers the input length: used unchanged.
        {"lone lead at end", bytes({'a', 0xC3}), 2, bytes({'a', 0xC3})},
        {"truncated three-byte", bytes({0xE2, 0x82}), 2, bytes({0xE2, 0x82})},
        {"truncated four-byte after NUL", bytes({0, 0xF0, 0x9F, 0x98}), 4, bytes({0, 0xF0, 0x9F, 0x98})},
        {"stray continuation", bytes({0x80, 'a'}), 2, bytes({0x80, 'a'})},
        {"bad continuation", bytes({0xC3, 'a', 0}), 3, bytes({0xC3, 'a', 0})},
        {"five-byte lead", bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), 5, bytes({0xF8, 0x80, 0x80, 0x80, 0x80})},
        {"0xFF", bytes({0xFF}), 1, bytes({0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(modifiedUtf8LengthOfUtf8(c.in.data(), static_cast<int>(c.in.size())), c.length);
        // Compared as hex text because the strings can hold NULs and invalid UTF-8, which would
        // print badly in a failure message.
        EXPECT_EQ(hex(toModified(c.in)), hex(c.converted));
    }
}

TEST(BootModifiedUtf8, ConversionOfMalformedInputStaysInTheAnsweredLength) {
    // A caller that converts despite the length answer (input length) allocates length + 1 bytes;
    // the walk skips what is not a whole sequence and never writes past that.
    const std::vector<std::string> inputs = {bytes({0, 0, 0, 0xC3}), bytes({0xF0, 0x9F, 0x98, 0x80, 0x80}),
                                             bytes({0x80, 0, 0, 0xE2, 0x82}), bytes({'a', 0xFF, 'b'})};
    for (const auto& in : inputs) {
        SCOPED_TRACE(hex(in));
        int len = modifiedUtf8LengthOfUtf8(in.data(), static_cast<int>(in.size()));
        // Every input must be one whose length answer is its own size; otherwise the row would
        // exercise the normal conversion path instead. The first input shows the pressure on the
        // bound: its three NULs alone would need six bytes, while the capacity passed is 4 + 1 =
        // 5.
        ASSERT_EQ(len, static_cast<int>(in.size()));
        // Seven guard bytes lie beyond the capacity passed to the conversion. They keep the value
        // 0x7f unless it writes too far, which the loop below checks.
        std::vector<char> out(static_cast<size_t>(len) + 8, '\x7f');
        convertUtf8ToModifiedUtf8(in.data(), static_cast<int>(in.size()), out.data(), len + 1);
        EXPECT_LE(std::strlen(out.data()) + 0, static_cast<size_t>(len) + 1);
        for (size_t i = static_cast<size_t>(len) + 1; i < out.size(); ++i) EXPECT_EQ(out[i], '\x7f') << i;
    }
    // With empty input and capacity 1 there is room for the terminator alone, and it must replace
    // the 'x' already there.
    char out[4] = {'x', 'x', 'x', 'x'};
    convertUtf8ToModifiedUtf8("", 0, out, 1);
    EXPECT_EQ(out[0], '\0');
    // The stray continuation byte is dropped and the walk resumes at the next byte, so three input
    // bytes become the two characters "ab".
    const std::string skipped = bytes({'a', 0x80, 'b'});
    char skippedOut[8];
    convertUtf8ToModifiedUtf8(skipped.data(), 3, skippedOut, sizeof skippedOut);
    EXPECT_STREQ(skippedOut, "ab");
}

// A '%' is accepted only with two hex digits after it: "/x%2" ends too early and "/x%2g" has a bad
// second digit. Bytes outside ASCII fail even when they form valid UTF-8, as the row with 0xC3
// 0xA9 shows.
TEST(BootPathChars, Table) {
    struct Case {
        const char* path;
        int result;
    } cases[] = {
        {"", 0},
        {"/opt/a-b_c.jar", 0},
        {"/x%20y.jar", 0},
        {"/x%aF.jar", 0},
        {"/x%2", -1},
        {"/x%", -1},
        {"%", -1},
        {"/x%zz", -1},
        {"/x%2g", -1},
        {"/a b.jar", -1},
        {"/a?b", -1},
        {"/a#b", -1},
        {"C:\\dir", -1},
        {"/a\tb", -1},
        {"/\xc3\xa9.jar", -1},
        {"relative/lib:x@y&z=1+2$3,4;5!~*'()", 0},
        {"/a<b", -1},
        {"/a\"b", -1},
        {"/a|b", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validatePathChars(c.path), c.result) << "\"" << c.path << "\"";
    }
}

TEST(BootPathChars, EveryByteAgainstTheAllowedClass) {
    // The allowed class as its two masks: codes 0-63 and 64-127.
    const unsigned long long low = 0x2fffffd200000000ULL;
    // Bit c - 64 stands for code c. It is built from character ranges here, while the lower mask
    // is a literal in which, for example, bit 47 ('/') is set and bit 60 ('<') is clear.
    unsigned long long high = 0;
    for (int c = 'A'; c <= 'Z'; ++c) high |= 1ULL << (c - 64);
    for (int c = 'a'; c <= 'z'; ++c) high |= 1ULL << (c - 64);
    high |= 1ULL << ('@' - 64);
    high |= 1ULL << ('_' - 64);
    high |= 1ULL << ('~' - 64);
    // Starts at 1 because a zero byte would end the C string and leave just "/" to be checked.
    for (int c = 1; c < 256; ++c) {
        // Whether '%' is accepted depends on the two characters after it, so it cannot be judged
        // alone; the second loop covers escapes.
        if (c == '%') continue;
        char path[3] = {'/', static_cast<char>(c), '\0'};
        // Codes from 128 up have no mask and are never allowed. The range is tested before
        // shifting, since shifting a 64-bit value by 64 or more is undefined.
        bool allowed = c < 64 ? ((low >> c) & 1) : c < 128 ? ((high >> (c - 64)) & 1) : false;
        EXPECT_EQ(validatePathChars(path), allowed ? 0 : -1) << "code " << c;
    }
    // Hex digits: 0x3ff000000000000 (low) and 0x7e0000007e (high).
    for (int c = 1; c < 256; ++c) {
        // The varied byte is the second digit of the escape. The digit before it and the ordinary
        // 'a' after it are both valid, so the result depends on this byte alone.
        char path[5] = {'%', '4', static_cast<char>(c), 'a', '\0'};
        bool hexDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        EXPECT_EQ(validatePathChars(path), hexDigit ? 0 : -1) << "code " << c;
    }
}

// normalize, fromURIPath and basePath answer their argument when nothing changes.
struct Answer {
    // True when the function returned the very pointer it was given, not merely equal text.
    // normalize("/") has equal text but is expected to be a new string.
    bool same;
    std::string text;
};

// Pointer identity decides ownership: a returned argument still belongs to the caller and must not
// be freed, while a different pointer is heap memory released here. The text is copied into the
// Answer before that release.
template <class Fn>
Answer call(Fn fn, const char* in) {
    char* out = fn(in);
    if (out == in) return {true, in};
    // Constructing a std::string from a null pointer is undefined, so a null result becomes a
    // visible marker that fails the comparison; free accepts null.
    Answer a{false, out ? out : "<null>"};
    free(out);
    return a;
}

// normalize merges runs of slashes and drops trailing ones except for the root. fromURIPath
// removes a single trailing slash, so "/foo//" becomes "/foo/", and leaves "/" alone. basePath
// cuts at the last slash, which gives an empty string for "/c.jar", and returns its argument when
// there is no slash.
TEST(BootPathOps, NormalizeFromURIPathBasePath) {
    struct Case {
        const char* fn;
        const char* in;
        bool same;
        const char* out;
    } cases[] = {
        {"normalize", "//a//b/", false, "/a/b"},
        {"normalize", "///", false, "/"},
        {"normalize", "/", false, "/"},
        {"normalize", "/a/b", true, "/a/b"},
        {"normalize", "", true, ""},
        {"normalize", "a", true, "a"},
        {"normalize", "a/", false, "a"},
        {"normalize", "a//", false, "a"},
        {"normalize", "ab///", false, "ab"},
        {"normalize", "/a//b", false, "/a/b"},
        {"normalize", "/a/b//c///d", false, "/a/b/c/d"},
        {"fromURIPath", "/foo/", false, "/foo"},
        {"fromURIPath", "/foo//", false, "/foo/"},
        {"fromURIPath", "/", true, "/"},
        {"fromURIPath", "/foo", true, "/foo"},
        {"fromURIPath", "", true, ""},
        {"basePath", "/a/b/c.jar", false, "/a/b"},
        {"basePath", "/c.jar", false, ""},
        {"basePath", "c.jar", true, "c.jar"},
        {"basePath", "a/", false, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(\"" + c.in + "\")");
        // Any name other than the first two falls through to basePath, so a misspelt name in a new
        // row would test the wrong function.
        Answer a = std::strcmp(c.fn, "normalize") == 0     ? call(normalize, c.in)
                   : std::strcmp(c.fn, "fromURIPath") == 0 ? call(fromURIPath, c.in)
                                                           : call(basePath, c.in);
        EXPECT_EQ(a.same, c.same);
        EXPECT_EQ(a.text, c.out);
    }
}

// The join has exactly one slash whether the parent ends with one, the child starts with one, or
// neither does. An empty parent acts like the root: "" and "b" give "/b".
TEST(BootPathOps, ResolveAndSmallOnes) {
    struct Case {
        const char* parent;
        const char* child;
        const char* out;
    } cases[] = {
        {"/a/", "b", "/a/b"},    {"/a", "/b", "/a/b"}, {"", "b", "/b"},       {"/", "b", "/b"},
        {"/a", "b/c", "/a/b/c"}, {"", "/b", "/b"},     {"rel", "x", "rel/x"},
    };
    for (const auto& c : cases) {
        char* r = resolve(c.parent, c.child);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.out) << c.parent << " + " << c.child;
        // These results are heap strings owned by the caller, even when the text equals the child,
        // as with "" and "/b".
        free(r);
    }
    // 58 is the code of ':'.
    EXPECT_EQ(pathSeparator(), 58);
    EXPECT_NE(isAbsolute("/x"), 0);
    EXPECT_EQ(isAbsolute("x/"), 0);
    EXPECT_EQ(isAbsolute(""), 0);
    // File names compare case-sensitively: 'A' (65) sorts before 'a' (97). Only the sign is
    // checked, as with strcmp.
    EXPECT_EQ(filenameStrcmp("/A", "/a") < 0, true);
    EXPECT_EQ(filenameStrcmp("/a", "/a"), 0);
}

// A ".." removes the nearest remaining name before it and stays when there is none. In
// "a/../../b/.." the first ".." cancels a, the second stays, and the last cancels b, leaving "..".
TEST(BootCanonicalize, CollapseDotNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/./b/../c", "/a/c"},
        {"/../x", "/../x"},
        {"a/../..", ".."},
        {"/a/b", "/a/b"},
        {".", "."},
        {"/.", "/."},
        {"./a", "a"},
        {"/a/..", "/"},
        {"a/..", ""},
        {"/a/b/../../c", "/c"},
        {"/a/.../b", "/a/.../b"},
        {"/a/..b/./c", "/a/..b/c"},
        {"//a/./b", "/a/b"},
        {"/a/./b/", "/a/b"},
        // A ".." that stayed names a directory further up: a later ".." does not cancel it.
        {"../../x", "../../x"},
        {"a/../../b/..", ".."},
    };
    for (const auto& c : cases) {
        // The collapse edits its argument in place, so each row needs a writable copy of the
        // literal.
        std::string buf = c.in;
        canonicalizeCollapse(&buf[0]);
        // The comparison stops at the terminator written by the collapse. buf.size() still has the
        // old length: "/a/.." collapses to "/" but the string object keeps size 5.
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    }
}

TEST(BootCanonicalize, ResolvesTheExistingPrefix) {
    std::string dir = testsupport::makeScratchDir("bootsupport-canonicalize");
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    // Expected paths start from the resolved directory because the scratch directory may itself
    // lie below a symbolic link, and canonicalize would resolve that too.
    std::string root = real;
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    ASSERT_EQ(symlink((root + "/d").c_str(), (root + "/link").c_str()), 0);
    std::vector<char> out(PATH_MAX);

    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {root + "/link", root + "/d"},
        {root + "/link/missing/x.jar", root + "/d/missing/x.jar"},
        {root + "/link/missing/./y/../x.jar", root + "/d/missing/x.jar"},
        {root + "/d/../link/", root + "/d"},
        {"/", "/"},
        {"/../missing-at-root-xyz", "/missing-at-root-xyz"},
    };
    for (const auto& c : cases) {
        // A failed call ends the test here, so the comparison below never reads a result left by
        // an earlier row.
        ASSERT_EQ(canonicalize(c.in.c_str(), out.data(), static_cast<int>(out.size())), 0) << c.in;
        EXPECT_EQ(std::string(out.data()), c.out) << c.in;
    }

    // A file in the middle is ENOTDIR for realpath: the prefix up to it resolves.
    FILE* f = std::fopen((root + "/d/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(canonicalize((root + "/link/file/sub").c_str(), out.data(), PATH_MAX), 0);
    EXPECT_EQ(std::string(out.data()), root + "/d/file/sub");
}

TEST(BootCanonicalize, Limits) {
    // Larger than any capacity passed in this test, so the limit under test is the argument and
    // not the real size of the buffer.
    std::vector<char> out(PATH_MAX + 10);
    // Cleared before each failing call, since a value left by an earlier call could otherwise
    // satisfy the errno check.
    errno = 0;
    // A capacity below PATH_MAX is refused outright, even though "/tmp" would easily fit.
    EXPECT_EQ(canonicalize("/tmp", out.data(), PATH_MAX - 1), -1);
    EXPECT_EQ(errno, EINVAL);

    // One character over PATH_MAX is refused for the input's own length: the buffer, with PATH_MAX
    // + 10 bytes, could hold it.
    std::string tooLong(PATH_MAX + 1, 'a');
    tooLong[0] = '/';
    errno = 0;
    EXPECT_EQ(canonicalize(tooLong.c_str(), out.data(), static_cast<int>(out.size())), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // Exactly at the limit, nothing resolves (no '/' inside): it does not fit 4096 bytes with its
    // terminator, and a larger buffer takes it.
    std::string atLimit(PATH_MAX, 'b');
    errno = 0;
    EXPECT_EQ(canonicalize(atLimit.c_str(), out.data(), PATH_MAX), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(canonicalize(atLimit.c_str(), out.data(), PATH_MAX + 1), 0);
    EXPECT_EQ(std::strlen(out.data()), static_cast<size_t>(PATH_MAX));

    // The resolved prefix plus the rest must fit the capacity: a short link to a long name grows
    // the path past it.
    std::string dir = testsupport::makeScratchDir("bootsupport-canonicalize-limit");
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    std::string target = std::string(real) + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), (std::string(real) + "/l").c_str()), 0);
    // Replacing "/l" by the 201-character target component adds 199 characters. With PATH_MAX at
    // 4096, the loop stops with the input between 3975 and 4075 characters, which is within the
    // limit, while the resolved path has at least 4174 and cannot fit.
    std::string in = std::string(real) + "/l";
    while (in.size() + 101 < PATH_MAX - 20) in += "/" + std::string(100, 'e');
    errno = 0;
    EXPECT_EQ(canonicalize(in.c_str(), out.data(), PATH_MAX), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // With room enough, the same path resolves to the link's target.
    std::vector<char> big(2 * PATH_MAX);
    ASSERT_EQ(canonicalize(in.c_str(), big.data(), static_cast<int>(big.size())), 0);
    // The slash is part of the comparison, so the target must appear as a complete component
    // followed by the rest of the path.
    EXPECT_EQ(std::string(big.data()).substr(0, target.size() + 1), target + "/");
}

// The conversion descriptor is process-wide and set once, so each locale runs in its own child.
TEST(BootPlatformString, Utf8LocaleCopiesUnchanged) {
    // LC_ALL is set before the first conversion, because the descriptor takes its locale then. The
    // sizes probe the edge: 4095 bytes plus a terminator fill 4096, while 4096 bytes do not fit.
    // Even empty input needs one byte, so capacity 0 fails. The parent sees only the exit status,
    // which therefore combines all the checks.
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "C.UTF-8", 1);
            std::string in(4095, 'x');
            in[0] = '\xc3';
            in[1] = '\xa9';
            std::vector<char> out(4096, '\x7f');
            int ok = convertUft8ToPlatformString(in.data(), 4095, out.data(), 4096) == 4095 &&
                     std::memcmp(out.data(), in.data(), 4095) == 0 && out[4095] == '\0';
            std::string full(4096, 'y');
            int tooBig = convertUft8ToPlatformString(full.data(), 4096, out.data(), 4096) == -1;
            int empty = convertUft8ToPlatformString("", 0, out.data(), 1) == 0 && out[0] == '\0';
            int zeroCap = convertUft8ToPlatformString("", 0, out.data(), 0) == -1;
            std::exit(ok && tooBig && empty && zeroCap ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Under the C locale the same call really converts, so it can fail on the content as well as on
// the size. "abcd" with capacity 5 is the tightest fit: four characters and the terminator.
TEST(BootPlatformString, AsciiLocaleConvertsThroughIconv) {
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "C", 1);
            char out[16];
            int ascii =
                convertUft8ToPlatformString("abc", 3, out, sizeof out) == 3 && std::strcmp(out, "abc") == 0;
            // Not representable in ASCII.
            int accent = convertUft8ToPlatformString("\xc3\xa9", 2, out, sizeof out) == -1;
            // Malformed UTF-8.
            int malformed = convertUft8ToPlatformString("a\xff", 2, out, sizeof out) == -1;
            // Converted text exactly filling the capacity leaves no room for the terminator.
            int fits = convertUft8ToPlatformString("abcd", 4, out, 5) == 4 && std::strcmp(out, "abcd") == 0;
            // The descriptor recovers after a failure.
            int again =
                convertUft8ToPlatformString("xyz", 3, out, sizeof out) == 3 && std::strcmp(out, "xyz") == 0;
            std::exit(ascii && accent && malformed && fits && again ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A caller fault is reported and fails the conversion; it never ends the host JVM.
TEST(BootPlatformString, CallerErrorsAreReportedAndFail) {
    char out[8];
    // Used as a regular expression, hence the escaped brackets. The number in the prefix is
    // matched as a run of digits, so edits that move the reporting line do not break the test.
    const std::string prefix =
        "UTF ERROR \\[\"AgentOnLoad/solaris/instrument/EncodingSupport_md\":[0-9]+\\]: ";
    struct Case {
        const char* bytes;
        int len;
        char* output;
        const char* message;
    };
    // Each row spoils one argument and keeps the others valid, so the message shows which check
    // fired. A null input is refused even with length 0.
    const Case cases[] = {
        {nullptr, 0, out, "ASSERT ERROR bytes"},
        {"a", -1, out, "ASSERT ERROR len>=0"},
        {"a", 1, nullptr, "ASSERT ERROR output"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        int result = convertUft8ToPlatformString(c.bytes, c.len, c.output, 8);
        // Ends the capture begun above; this has to happen on each pass before the next capture
        // starts.
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1) << c.message;
        // regex_match needs the whole captured text to match, so a second message or other output
        // also fails. The message is inserted unescaped, so a new one containing regex operators
        // would need escaping.
        EXPECT_TRUE(std::regex_match(err, std::regex(prefix + c.message + "\n"))) << err;
    }
}

}  // namespace
