#include "util/comm.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/quorvellelogger.h"
#include "core/qvlogfile.h"
#include "util/md5.h"

void split(const std::string& text, std::vector<std::string>& pieces, const std::string delimiter) {
    if (delimiter.empty()) {
        pieces.push_back(text);
        return;
    }
    std::string::size_type start = 0;
    std::string::size_type found;
    while ((found = text.find(delimiter, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    pieces.push_back(text.substr(start));
}

int32_t hex_char_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int64_t generateAppID(const std::string name) {
    const std::string digest = md5(name);
    std::string digits;
    for (size_t i = 0; i < 16; ++i) {
        int d = hex_char_value(digest[i]) * 5 / 8;
        if (i == 0 && d == 0) {
            digits += "10";
        } else {
            digits += static_cast<char>('0' + d);
        }
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

namespace {

struct RotatedFile {
    std::string name;
    bool numbered;  // exactly <name>_<digits>.log
    unsigned long long number;
};

// Files of the log's directory whose names contain "<name>_", oldest rotation last. Names that
// carry no rotation number sort after every numbered one, so they are the first to be dropped.
std::vector<RotatedFile> listRotated(const std::string& path, const std::string& name) {
    std::vector<RotatedFile> files;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return files;
    const std::string marker = name + "_";
    while (dirent* entry = readdir(dir)) {
        std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        if (entryName.find(marker) == std::string::npos) continue;
        RotatedFile file{entryName, false, 0};
        const std::string suffix = ".log";
        if (entryName.size() > marker.size() + suffix.size() &&
            entryName.compare(0, marker.size(), marker) == 0 &&
            entryName.compare(entryName.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::string digits =
                entryName.substr(marker.size(), entryName.size() - marker.size() - suffix.size());
            if (digits.size() <= 18 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                file.numbered = true;
                file.number = std::strtoull(digits.c_str(), nullptr, 10);
            }
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            type = lstat((path + "/" + entryName).c_str(), &st) != 0 ? DT_UNKNOWN
                   : S_ISREG(st.st_mode)                             ? DT_REG
                   : S_ISLNK(st.st_mode)                             ? DT_LNK
                                                                     : DT_UNKNOWN;
        }
        // A link under a rotated file's name was planted by someone else: it goes, unfollowed.
        if (type == DT_LNK && file.numbered) QUORVELLE::RemoveLinkInPlaceOfLog(path + "/" + entryName);
        if (type != DT_REG) continue;
        files.push_back(std::move(file));
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), [](const RotatedFile& a, const RotatedFile& b) {
        if (a.numbered != b.numbered) return a.numbered;
        if (a.numbered && a.number != b.number) return a.number < b.number;
        return a.name < b.name;
    });
    return files;
}

}  // namespace

void logback(const std::string path, const std::string name, int32_t size, int32_t count) {
    const std::string current = QUORVELLE::QVLogger::LogFilePath(path, name);
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        // Someone replaced the log by a link: the file the writer had open is no longer the log,
        // and the link makes way for a new one.
        QUORVELLE::QVLogFile::Instance()->Open(current, QUORVELLE::QVLogFile::Start::Fresh);
        return;
    }
    if (static_cast<int64_t>(st.st_size) <= static_cast<int64_t>(size) * 1048576) return;

    const std::vector<RotatedFile> files = listRotated(path, name);
    // The k-th file (1-based) becomes <name>_<k+1>.log while k < count - 1; the rest go.
    // When numbers have gaps a target can still be held by a newer file that has not moved
    // yet, so survivors move through temporary names first.
    std::vector<std::pair<std::string, std::string>> moves;  // temporary name, final name
    for (size_t i = files.size(); i-- > 0;) {
        const long long k = static_cast<long long>(i) + 1;
        const std::string from = path + "/" + files[i].name;
        if (k < static_cast<long long>(count) - 1) {
            const std::string temp = path + "/." + name + ".rotating." + std::to_string(k);
            if (rename(from.c_str(), temp.c_str()) == 0) {
                moves.emplace_back(temp, path + "/" + name + "_" + std::to_string(k + 1) + ".log");
            }
        } else {
            unlink(from.c_str());
        }
    }
    for (const auto& move : moves) rename(move.first.c_str(), move.second.c_str());
    // rename() moves names, never what a link points to, so none of these follows a link.
    rename(current.c_str(), (path + "/" + name + "_1.log").c_str());
    // The new current file is one this process creates: whatever took the name meanwhile goes.
    QUORVELLE::QVLogFile::Instance()->Open(current, QUORVELLE::QVLogFile::Start::Fresh);
}
