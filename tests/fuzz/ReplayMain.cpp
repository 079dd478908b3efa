// Runs a fuzz harness once over each file it is given (files, or directories of files), so that
// seeds and saved crash inputs are checked without libFuzzer. A missing directory is no error:
// a harness may have no seeds yet.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int runFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that the sanitizers see any read past it.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0, ran = 0;
    // The empty input is the first edge case of every harness.
    LLVMFuzzerTestOneInput(nullptr, 0);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        struct stat st;
        if (stat(arg.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            failures += runFile(arg);
            ++ran;
            continue;
        }
        std::vector<std::string> files;
        if (DIR* dir = opendir(arg.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string file = arg + "/" + e->d_name;
                if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(file);
            }
            closedir(dir);
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            failures += runFile(f);
            ++ran;
        }
    }
    std::printf("replayed %d input(s) and the empty input\n", ran);
    return failures == 0 ? 0 : 1;
}
