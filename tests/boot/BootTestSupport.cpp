/*
 * Builds agent jars in memory, starts JVMs to attach to and captures output for the boot tests.
 * Class trees become zip entries, the entries become one jar image, and the image is written under
 * a scratch directory named after the running test. An attach target starts a Java program there,
 * waits for its ready line and later ends it by creating a stop file. Failures to compress or
 * write are thrown as exceptions, whereas a target that does not come up is only reported through
 * its started state, which tests must check.
 */
#include "BootTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ChildProcess.h"

namespace boottest {
namespace {

// Zip numbers are stored low byte first: 0x0201 becomes the bytes 01 02. Bits above the sixteenth
// are dropped.
void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, unsigned long v) {
    put16(s, static_cast<unsigned>(v & 0xffff));
    put16(s, static_cast<unsigned>((v >> 16) & 0xffff));
}

// The fields a local header and its central directory entry share, from the flags to the extra
// field's length: no flags, the method, a fixed time and date, the checksum and both sizes.
void putEntryFields(std::string& s, const ZipEntry& e, unsigned long crc, size_t storedSize) {
    put16(s, 0);
    // Method 8 is deflate and 0 is stored; it must match how the bytes after the header were
    // produced.
    put16(s, e.deflate ? 8 : 0);
    put16(s, 0);
    // In the DOS date format this is 1 January 1980: year offset 0, month 1 shifted left by five,
    // plus day 1. A fixed date keeps the image the same for the same input.
    put16(s, 0x21);
    // The checksum covers the uncompressed data. The stored size comes first, then the original
    // size.
    put32(s, crc);
    put32(s, storedSize);
    put32(s, e.data.size());
    put16(s, static_cast<unsigned>(e.name.size()));
    put16(s, 0);
}

std::string slurp(int fd) {
    std::string text;
    // The descriptor shares its position with the one written through, which stands at the end of
    // the text, so it is rewound first.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

}  // namespace

std::string deflateRaw(const std::string& data) {
    z_stream z;
    // Zeroed allocator fields make zlib use its default allocation functions.
    std::memset(&z, 0, sizeof z);
    // Negative window bits give raw deflate data without the zlib header and trailer, as zip
    // entries require.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case, so a single call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // The state is released before the result is checked, so the exception does not leak it.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string zipImage(const std::vector<ZipEntry>& entries) {
    std::string body, directory;
    for (const auto& e : entries) {
        std::string stored = e.deflate ? deflateRaw(e.data) : e.data;
        unsigned long crc =
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        // Taken before anything is appended, so it points at this entry's local header. That
        // header has 30 fixed bytes: after a first entry with a 5-byte name and 10 stored bytes,
        // the second one starts at 45.
        unsigned long offset = body.size();
        body += "PK\3\4";
        put16(body, 20);
        putEntryFields(body, e, crc, stored.size());
        body += e.name;
        body += stored;

        directory += "PK\1\2";
        put16(directory, 20);
        put16(directory, 20);
        putEntryFields(directory, e, crc, stored.size());
        // Comment length, disk number and file attributes are all zero.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += e.name;
    }
    std::string image = body + directory;
    image += "PK\5\6";
    put16(image, 0);
    put16(image, 0);
    // The entry count appears twice, for this disk and for the whole archive, which are the same
    // here. The directory starts right after the entries, so its offset is the size of the body.
    put16(image, static_cast<unsigned>(entries.size()));
    put16(image, static_cast<unsigned>(entries.size()));
    put32(image, directory.size());
    put32(image, body.size());
    put16(image, 0);
    return image;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that could not be opened, since the stream is then already in a failed
    // state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file gives an empty string and no error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<ZipEntry> treeEntries(const std::string& dir) {
    std::vector<ZipEntry> entries;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
        if (!f.is_regular_file()) continue;
        // Names are relative to the tree's root, so they match the package paths a class loader
        // looks up.
        entries.push_back(
            {std::filesystem::relative(f.path(), dir).string(), readFile(f.path().string()), true});
    }
    return entries;
}

std::string jarImage(const std::string& manifest, const std::vector<std::string>& classDirs, bool deflate) {
    std::vector<ZipEntry> entries;
    if (!manifest.empty()) entries.push_back({"META-INF/MANIFEST.MF", manifest, deflate});
    for (const auto& dir : classDirs) {
        for (auto& e : treeEntries(dir)) {
            // Replaces the setting from treeEntries, so the whole jar uses one method.
            e.deflate = deflate;
            entries.push_back(std::move(e));
        }
    }
    return zipImage(entries);
}

std::string scratchDir(const std::string& name) {
    std::string id = name;
    // There is no current test when this is called outside one, and the plain name is used.
    // Parameterized names contain slashes, which would otherwise create nested directories:
    // "Jdks/AttachTest" becomes "Jdks_AttachTest".
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        id += std::string("-") + info->test_suite_name() + "-" + info->name();
    }
    for (char& c : id) {
        if (c == '/') c = '_';
    }
    return testsupport::makeScratchDir(id);
}

std::string makeAgentHome(const std::string& name, const std::string& manifest,
                          const std::vector<std::string>& classDirs) {
    std::string home = scratchDir(name);
    writeFile(home + "/lib/apmAgent.jar", jarImage(manifest, classDirs));
    return home;
}

std::string standInManifest() { return readFile(std::string(JVMPROBE_SOURCE_DIR) + "/java/MANIFEST.MF"); }
std::string standInClasses() { return BOOT_STANDIN_CLASSES; }
std::string testClasses(const std::string& tree) { return std::string(BOOT_TEST_CLASSES) + "/" + tree; }

AttachTarget::AttachTarget(const testsupport::Jdk& jdk, const std::string& name,
                           const std::vector<std::string>& jvmOptions, const std::string& classPath,
                           const std::string& mainClass) {
    using namespace std::chrono_literals;
    std::string dir = scratchDir("boot-attach-" + name);
    stopFile_ = dir + "/stop";
    std::vector<std::string> argv = {jdk.java(), "-XX:-CreateCoredumpOnCrash"};
    // JVM options must stand before the main class; after it they would be passed to the program.
    argv.insert(argv.end(), jvmOptions.begin(), jvmOptions.end());
    argv.insert(argv.end(), {"-cp", classPath, mainClass, stopFile_});
    proc_ = std::make_unique<testsupport::ChildProcess>(argv, std::vector<std::string>{}, dir);
    // An attach is meaningful only once the program has printed its ready line.
    started_ = proc_->start() && proc_->waitForOutput("attach-app ready", 60s);
}

testsupport::RunResult AttachTarget::stop() {
    using namespace std::chrono_literals;
    // The file's existence is the signal, so it is left empty.
    writeFile(stopFile_, "");
    return proc_->wait(60s);
}

// The first text needs four bytes in UTF-8 but six for the same character in Java's modified
// UTF-8, so it tells the two encodings apart. The second also carries an '=' inside the options.
const OptionText kNonAsciiOptionTexts[2] = {
    {"supplementary", "x\xF0\x9F\x98\x80y"},            // x U+1F600 y: four bytes, a surrogate pair in Java
    {"two_and_three_byte", "a\xC3\xA9\xE2\x82\xAC=b"},  // a U+00E9 U+20AC = b
};

// The input must be complete, valid UTF-8, because sequence lengths are taken from the lead byte
// alone.
std::string codePointsOf(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three further bytes. F0 9F 98 80 gives 0, then 1F, 18 and 0 in groups of six bits, which
        // is 1f600.
        unsigned long cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lx", cp);
        out += (out.empty() ? "" : " ") + std::string(hex);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Redirects descriptors 1 and 2, so output written below the C++ streams is caught as well. The
// flush first sends earlier buffered text to its old destination.
CaptureOutput::CaptureOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* o = std::tmpfile();
    FILE* e = std::tmpfile();
    // The duplicate keeps the temporary file alive after its stream is closed.
    outFile_ = dup(fileno(o));
    errFile_ = dup(fileno(e));
    std::fclose(o);
    std::fclose(e);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    dup2(outFile_, 1);
    dup2(errFile_, 2);
}

void CaptureOutput::finish() {
    if (done_) return;
    done_ = true;
    // Text still buffered must reach the temporary files before the old descriptors are put back.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    out_ = slurp(outFile_);
    err_ = slurp(errFile_);
    close(outFile_);
    close(errFile_);
}

CaptureOutput::~CaptureOutput() { finish(); }
// Reading either text ends the capture of both; later output goes to the restored descriptors.
const std::string& CaptureOutput::out() {
    finish();
    return out_;
}
const std::string& CaptureOutput::err() {
    finish();
    return err_;
}

}  // namespace boottest
