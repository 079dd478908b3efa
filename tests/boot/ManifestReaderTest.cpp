// The library's own manifest reader (used when the host has no Java launcher) and the attribute
// list built from it: well-formed jars in both entry methods, hostile and malformed archives, the
// main-section rules, and agreement with the launcher's reader (JDK 17's libjli, loaded privately).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BootTestSupport.h"
#include "ChildProcess.h"
#include "InvocationAdapter.h"
#include "JarFacade.h"
#include "ManifestReader.h"

using boottest::zipImage;

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The user pointer has to be an Attributes list. Both texts are copied into strings, so the list
// stays valid whatever the reader does with its buffers afterwards.
void collect(const char* name, const char* value, void* user) {
    static_cast<Attributes*>(user)->emplace_back(name, value);
}

// The return code and the attributes are kept side by side because a failing parse may already
// have delivered some: "A: 1\nnocolon\n" answers non-zero and still yields A.
struct Read {
    int rc;
    Attributes attributes;
};

Read readImage(const std::string& image) {
    Read r;
    // An exact-size heap copy: the sanitizers see any read past the end.
    std::vector<unsigned char> copy(image.begin(), image.end());
    // data() of an empty vector may or may not be null, so the empty image is passed explicitly as
    // null with size 0.
    r.rc = manifestIterateBuffer(copy.empty() ? nullptr : copy.data(), copy.size(), collect, &r.attributes);
    return r;
}

Read parseText(const std::string& text) {
    Read r;
    // The copy is as long as the text and has no terminating NUL, so the parser must stop at the
    // length it is given.
    std::vector<char> copy(text.begin(), text.end());
    r.rc = manifestParseMainSection(copy.data(), copy.size(), collect, &r.attributes);
    return r;
}

// The manifest is the second entry on purpose: a reader has to step over a/B.class first, and the
// hostile cases below rely on the second central record being the manifest's.
std::string manifestJar(const std::string& manifest, bool deflate = true) {
    return zipImage({{"a/B.class", "\xCA\xFE\xBA\xBE", false}, {"META-INF/MANIFEST.MF", manifest, deflate}});
}

// Zip fields are little-endian: 0x7FFFFFF0 is written as F0 FF FF 7F. Nothing is inserted, so the
// offsets of all other records stay as they were. The four bytes at `at` must exist.
void patch32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// Only the low 16 bits are stored, for example 500 (0x01F4) as F4 01.
void patch16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
// Answers the first match at or after `from`, or npos. Callers add field offsets to the result
// unchecked, so the image must contain the signature.
size_t findSig(const std::string& s, const char* sig, size_t from = 0) {
    return s.find(std::string(sig, 4), from);
}

TEST(ManifestReader, ReadsStoredAndDeflatedManifestsInOrder) {
    const std::string text =
        "Manifest-Version: 1.0\r\nAgent-Class: a.B\r\nBoot-Class-Path: x.jar\r\n\r\nName: a/B\r\nX: y\r\n";
    for (bool deflate : {false, true}) {
        // The blank line ends the main section, so Name and X, which belong to the entry section
        // after it, must not be delivered.
        Read r = readImage(manifestJar(text, deflate));
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(
            r.attributes,
            (Attributes{{"Manifest-Version", "1.0"}, {"Agent-Class", "a.B"}, {"Boot-Class-Path", "x.jar"}}));
    }
}

TEST(ManifestReader, ArchiveAfterPrefixDataAndZip64EndRecordAreRead) {
    std::string jar = manifestJar("A: 1\n");
    // The offsets inside the archive still count from its own start, so in this image each is 1000
    // too small. The reader has to work out that shift from where it finds the end record.
    Read prefixed = readImage(std::string(1000, '#') + jar);
    EXPECT_EQ(prefixed.rc, 0);
    EXPECT_EQ(prefixed.attributes, (Attributes{{"A", "1"}}));

    // The same archive with a zip64 end record: the classic one then only points to it.
    size_t end = findSig(jar, "PK\5\6");
    std::string classic = jar.substr(end);
    std::string zip64 = jar.substr(0, end);
    // Taken before the record is appended: the size so far is the offset at which the zip64 end
    // record will start, and the locator needs it.
    uint64_t end64Pos = zip64.size();
    std::string rec = "PK\6\6";
    auto put64 = [](std::string& s, uint64_t v) {
        for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // The record's size field leaves out the signature and itself: 4 bytes of versions, 8 of disk
    // numbers and four 64-bit values make 4 + 8 + 32 = 44.
    put64(rec, 44);
    rec += std::string("\x2d\0\x2d\0", 4) + std::string(8, '\0');
    // Entries on this disk, then entries in total: the two that manifestJar writes.
    put64(rec, 2);
    put64(rec, 2);
    // Two bytes are enough for the size of a two-entry directory. The casts to uint8_t keep bytes
    // of 0x80 and above from being sign-extended into the upper bits.
    put64(rec, static_cast<uint8_t>(classic[12]) | static_cast<uint8_t>(classic[13]) << 8);  // directory size
    uint32_t cdOffset = static_cast<uint8_t>(classic[16]) | static_cast<uint8_t>(classic[17]) << 8 |
                        static_cast<uint8_t>(classic[18]) << 16;
    put64(rec, cdOffset);
    zip64 += rec;
    // The locator is 20 bytes: signature, disk number, the 64-bit position of the end record, and
    // the number of disks. It has to sit directly before the classic end record, which is where
    // readers look for it.
    std::string locator = "PK\6\7" + std::string(4, '\0');
    put64(locator, end64Pos);
    locator += std::string("\1\0\0\0", 4);
    zip64 += locator;
    // All-ones values tell a reader to take the real ones from the zip64 record. This has to
    // follow the reads above, which still needed the true size and offset at bytes 12 and 16.
    patch16(classic, 8, 0xFFFF);
    patch16(classic, 10, 0xFFFF);
    patch32(classic, 12, 0xFFFFFFFF);
    patch32(classic, 16, 0xFFFFFFFF);
    zip64 += classic;
    Read r = readImage(zip64);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.attributes, (Attributes{{"A", "1"}}));
}

struct HostileCase {
    // The name becomes part of the test name and of the scratch directory, so it must be unique
    // and made of letters, digits and underscores.
    const char* name;
    // A plain function pointer, which lambdas without captures convert to. The image is thus built
    // when its test runs, not during static initialisation.
    std::string (*make)();
};
// googletest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kHostile[] = {
    {"empty", [] { return std::string(); }},
    {"garbage", [] { return std::string(5000, '\x50'); }},
    {"end_record_only", [] { return zipImage({}); }},
    {"no_manifest",
     [] {
         return zipImage({{"a/B.class", "x", false}});
     }},
    {"manifest_name_other_case",
     [] {
         // Entry names are compared with case, so this entry does not count as a manifest even
         // though its content is well-formed.
         return zipImage({{"meta-inf/manifest.mf", "A: 1\n", false}});
     }},
    {"directory_offset_past_end",
     [] {
         std::string j = manifestJar("A: 1\n");
         patch32(j, findSig(j, "PK\5\6") + 16, 0x7FFFFFF0);
         return j;
     }},
    {"directory_size_absurd",
     [] {
         std::string j = manifestJar("A: 1\n");
         patch32(j, findSig(j, "PK\5\6") + 12, 0xFFFFFFF0);
         return j;
     }},
    {"entry_count_past_directory",
     [] {
         std::string j = zipImage({{"a/B.class", "x", false}, {"c/D.class", "y", false}});
         // Byte 10 of the end record is the total entry count. With no manifest among the two real
         // entries, a walk that trusts the 500 would run on past the directory.
         patch16(j, findSig(j, "PK\5\6") + 10, 500);
         return j;
     }},
    {"zip64_marker_without_locator",
     [] {
         std::string j = manifestJar("A: 1\n");
         patch16(j, findSig(j, "PK\5\6") + 10, 0xFFFF);
         return j;
     }},
    {"central_signature_broken",
     [] {
         std::string j = manifestJar("A: 1\n");
         // This damages the record of a/B.class, not the manifest's own. The walk has to fail
         // there instead of skipping ahead to the next good signature.
         j[findSig(j, "PK\1\2") + 2] = 'X';
         return j;
     }},
    {"name_length_past_directory",
     [] {
         std::string j = manifestJar("A: 1\n");
         // Starting one byte past the first match finds the second central record, the manifest's.
         // Its fields used in these cases are flags at 8, method at 10, compressed size at 20,
         // uncompressed size at 24, name length at 28 and local header offset at 42.
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         patch16(j, second + 28, 0xFFFF);
         return j;
     }},
    {"uncompressed_size_absurd",
     [] {
         std::string j = manifestJar("A: 1\n");
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         patch32(j, second + 24, 0xFFFFFFF0);
         return j;
     }},
    {"compressed_size_past_end",
     [] {
         std::string j = manifestJar("A: 1\n");
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         patch32(j, second + 20, 0x00FFFFFF);
         return j;
     }},
    {"declared_size_too_small",
     [] {
         std::string j = manifestJar("A: 1\nB: 2\n");
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         // The manifest inflates to 10 bytes, so output space sized by the declared 3 would
         // overflow unless inflating is bounded.
         patch32(j, second + 24, 3);
         return j;
     }},
    {"stored_sizes_disagree",
     [] {
         std::string j = manifestJar("A: 1\n", false);
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         // A stored entry has equal sizes by definition; here 5 bytes are stored and 2 are
         // declared.
         patch32(j, second + 24, 2);
         return j;
     }},
    {"local_offset_wrong",
     [] {
         std::string j = manifestJar("A: 1\n");
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         // Offset 7 lies inside the first local header, so no local signature is found there.
         patch32(j, second + 42, 7);
         return j;
     }},
    {"local_offset_past_end",
     [] {
         std::string j = manifestJar("A: 1\n");
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         patch32(j, second + 42, 0xFFFFFF00);
         return j;
     }},
    {"deflate_stream_corrupt",
     [] {
         std::string j = manifestJar(std::string(300, 'A') + ": 1\n");
         size_t local = findSig(j, "PK\3\4", 1);
         // The fixed local header takes 30 bytes and the name META-INF/MANIFEST.MF 20, so the
         // overwrite begins with the compressed data. A first byte of 0xff announces block type 3,
         // which deflate reserves as invalid.
         for (size_t i = local + 30 + 20; i < local + 30 + 30; ++i) j[i] = '\xff';
         return j;
     }},
    {"encrypted",
     [] {
         std::string j = manifestJar("A: 1\n");
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         // Bit 0 of the flags marks an encrypted entry.
         patch16(j, second + 8, 1);
         return j;
     }},
    {"unknown_method",
     [] {
         std::string j = manifestJar("A: 1\n");
         size_t second = findSig(j, "PK\1\2", findSig(j, "PK\1\2") + 1);
         patch16(j, second + 10, 12);
         return j;
     }},
    {"bad_manifest_line", [] { return manifestJar("Manifest-Version: 1.0\nno colon here\n"); }},
};

class HostileJarTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileJarTest, YieldsNoAttributes) {
    std::string image = GetParam().make();
    Read r = readImage(image);
    EXPECT_NE(r.rc, 0);
    // Through the file reader and readAttributes too: no list.
    std::string path = testsupport::makeScratchDir(std::string("boot-hostile-") + GetParam().name) + "/x.jar";
    boottest::writeFile(path, image);
    // In bad_manifest_line a good attribute comes before the bad line, so this also demands that a
    // partly built list is not handed out.
    EXPECT_EQ(readAttributes(path.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileJarTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestReader, EveryTruncationOfAJarIsRejected) {
    std::string jar = manifestJar("Manifest-Version: 1.0\nAgent-Class: a.B\n");
    // The loop stops one short of the full size, since the complete jar is valid. Each cut removes
    // part of the end record, which closes the file.
    for (size_t n = 0; n < jar.size(); ++n) {
        Read r = readImage(jar.substr(0, n));
        ASSERT_NE(r.rc, 0) << "prefix of " << n << " bytes";
    }
}

TEST(ManifestReader, EveryByteFlipIsSurvived) {
    std::string jar = manifestJar("Manifest-Version: 1.0\nAgent-Class: a.B\n");
    for (size_t i = 0; i < jar.size(); ++i) {
        // Some of these changes hit bytes that do not matter for reading the manifest, so no
        // particular return code can be expected.
        for (unsigned char v : {0x00, 0xff, 0x7f}) {
            std::string bad = jar;
            bad[i] = static_cast<char>(v);
            readImage(bad);  // any answer; no crash, no read outside the image
        }
    }
}

TEST(ManifestReader, MissingOrUnreadableFileGivesNoList) {
    EXPECT_EQ(readAttributes("/nonexistent/x.jar"), nullptr);
    // On Linux a directory can be opened for reading and only the read fails, so this takes
    // another path than the missing file.
    EXPECT_EQ(readAttributes(testsupport::makeScratchDir("boot-dir-as-jar").c_str()), nullptr);
    EXPECT_EQ(readAttributes(nullptr), nullptr);
}

struct TextCase {
    const char* name;
    std::string text;
    int rc;  // 0 or non-zero
    // For failing cases this holds what was delivered before the bad line.
    Attributes expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// A continuation line loses exactly one leading blank, so "12", " 34" and "  56" join to "1234
// 56". In cr_cr_lf_ends_section the first CR ends the line and the CR LF after it is an empty
// line, which closes the section before B.
const TextCase kTexts[] = {
    {"continuation_lines", "A: 12\n 34\n  56\nB: x\n\nName: foo\nC: d\n", 0, {{"A", "1234 56"}, {"B", "x"}}},
    {"cr_only", "Manifest-Version: 1.0\rA: 1\r", 0, {{"Manifest-Version", "1.0"}, {"A", "1"}}},
    {"no_final_newline", "A: 1", 0, {{"A", "1"}}},
    {"empty", "", 0, {}},
    {"blank_first_line", "\nA: 1\n", 0, {}},
    {"cr_cr_lf_ends_section", "A: 1\r\r\nB: 2\n", 0, {{"A", "1"}}},
    {"duplicates_kept", "A: 1\nA: 2\n", 0, {{"A", "1"}, {"A", "2"}}},
    {"value_keeps_inner_colon", "A: b: c\n", 0, {{"A", "b: c"}}},
    {"blank_value", "Boot-Class-Path: \n", 0, {{"Boot-Class-Path", ""}}},
    {"nul_ends_text", std::string("A: 1\0B: 2\n", 10), 0, {{"A", "1"}}},
    {"continuation_first", " cont\nA: 1\n", 1, {}},
    {"no_colon", "A: 1\nnocolon\n", 1, {{"A", "1"}}},
    {"no_blank_after_colon", "A:1\n", 1, {}},
    {"tab_is_no_continuation", "A: 1\n\t2\n", 1, {{"A", "1"}}},
    {"long_line", "B: " + std::string(70000, 'y') + "\n", 0, {{"B", std::string(70000, 'y')}}},
};

class ManifestTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ManifestTextTest, MainSectionRules) {
    Read r = parseText(GetParam().text);
    // Only zero against non-zero is compared; the exact failure code is not part of the rules.
    EXPECT_EQ(r.rc != 0, GetParam().rc != 0);
    EXPECT_EQ(r.attributes, GetParam().expected);
}

// The launcher's reader, when the JDK's libjli can be loaded (privately, so that readAttributes in
// this process keeps using our own).
using JliIterate = int (*)(const char*, void (*)(const char*, const char*, void*), void*);
JliIterate launcherReader() {
    // The static is initialised once, so the library is loaded a single time. It is not closed
    // again, which keeps the function pointer valid. A missing library and a missing symbol both
    // give null, and the tests then skip.
    static JliIterate fn = [] {
        void* h = dlopen(BOOT_JDK17_LIBJLI, RTLD_NOW | RTLD_LOCAL);
        return h ? reinterpret_cast<JliIterate>(dlsym(h, "JLI_ManifestIterate")) : nullptr;
    }();
    return fn;
}

TEST_P(ManifestTextTest, AgreesWithTheLaunchersReader) {
    if (launcherReader() == nullptr) GTEST_SKIP() << "no libjli at " << BOOT_JDK17_LIBJLI;
    std::string path = testsupport::makeScratchDir(std::string("boot-jli-") + GetParam().name) + "/m.jar";
    boottest::writeFile(path, manifestJar(GetParam().text));
    Attributes theirs, ours;
    int theirRc = launcherReader()(path.c_str(), collect, &theirs);
    int ourRc = manifestIterate(path.c_str(), collect, &ours);
    EXPECT_EQ(ourRc != 0, theirRc != 0) << "launcher answered " << theirRc;
    // After a failure only the refusal itself has to match; what each reader delivered up to then
    // is not compared.
    if (theirRc == 0) {
        EXPECT_EQ(ours, theirs);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestTextTest, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Attributes, ListIsTrimmedLookedUpIgnoringCaseAndFreed) {
    std::string path = testsupport::makeScratchDir("boot-attr-list") + "/a.jar";
    boottest::writeFile(path, manifestJar("Manifest-Version: 1.0\nagent-class:   a.B  \nOnly-Blanks:    \n"
                                          "Agent-Class: second\nCan-Redefine-Classes: TRUE\n"
                                          "Can-Retransform-Classes: yes\nCan-Set-Native-Method-Prefix: 1\n"
                                          "Can-Maintain-Original-Method-Order:  true \n"));
    // Eight lines go in. The blank-only one is dropped, which leaves the seven counted below.
    jarAttribute* list = readAttributes(path.c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(getAttribute(list, "Agent-Class"), "a.B");  // the first, trimmed
    EXPECT_EQ(getAttribute(list, "Only-Blanks"), nullptr);
    EXPECT_EQ(getAttribute(list, "Missing"), nullptr);
    // Only the word true counts, in any case and after trimming: TRUE and "  true " are true,
    // while yes, 1 and a missing attribute are false.
    EXPECT_TRUE(getBooleanAttribute(list, "Can-Redefine-Classes"));
    EXPECT_FALSE(getBooleanAttribute(list, "Can-Retransform-Classes"));
    EXPECT_FALSE(getBooleanAttribute(list, "Can-Set-Native-Method-Prefix"));
    EXPECT_TRUE(getBooleanAttribute(list, "Can-Maintain-Original-Method-Order"));
    EXPECT_FALSE(getBooleanAttribute(list, "Missing"));
    int n = 0;
    for (jarAttribute* a = list; a; a = a->next) ++n;
    EXPECT_EQ(n, 7);                                // the blank-only attribute is dropped
    EXPECT_STREQ(list->next->name, "agent-class");  // names as delivered
    freeAttributes(list);
}

TEST(Attributes, ManifestWithoutAttributesGivesNoList) {
    std::string path = testsupport::makeScratchDir("boot-attr-empty") + "/a.jar";
    // The leading blank line ends the main section at once. Parsing succeeds with nothing
    // delivered, so a null list does not by itself mean that the jar was unreadable.
    boottest::writeFile(path, manifestJar("\n"));
    EXPECT_EQ(readAttributes(path.c_str()), nullptr);
}

}  // namespace
