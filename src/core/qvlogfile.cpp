#include "core/qvlogfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace QUORVELLE {

namespace {

// Each attempt that finds the name changed under it (created, replaced, removed by someone else
// in between) looks again; a name that keeps changing is given up on.
constexpr int kAttempts = 8;

// O_NONBLOCK: a FIFO in place of the log must not stall the writer in open(); it is refused
// right after.
constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Removes whatever holds `path` so that a file of our own can take the name: a name in the
// log directory that is not our file only ever loses that name (no target is touched).
bool removeSquatter(const std::string& path) {
    if (RemoveLinkInPlaceOfLog(path)) return true;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;  // a directory, FIFO or device is not ours to remove
    if (unlink(path.c_str()) != 0) return errno == ENOENT;
    fprintf(stderr, "Log file [%s] was held by a file the log did not create: removed\n", path.c_str());
    return true;
}

// One attempt; -1 with errno set. EAGAIN means "look again".
int openOnce(const std::string& path, QVLogFile::Start how) {
    int fd = -1;
    if (how == QVLogFile::Start::Continue) {
        fd = open(path.c_str(), kFlags);
        if (fd < 0 && errno == ELOOP) {
            if (!RemoveLinkInPlaceOfLog(path)) return -1;
            errno = EAGAIN;
            return -1;
        }
        if (fd < 0 && errno != ENOENT) return -1;
    }
    if (fd < 0) {
        fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            // Continue: someone created it meanwhile, look again. Fresh: the name is not ours.
            if (how == QVLogFile::Start::Fresh && !removeSquatter(path)) return -1;
            errno = EAGAIN;
            return -1;
        }
        if (fd < 0) return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    if (st.st_nlink != 1) {
        // A second name of some other file (or a name already gone): writing here would write
        // into that file.
        close(fd);
        if (st.st_nlink > 1) {
            if (unlink(path.c_str()) == 0)
                fprintf(stderr, "Log file [%s] was another name of a file: removed, not written\n",
                        path.c_str());
            else if (errno != ENOENT)
                return -1;
        }
        errno = EAGAIN;
        return -1;
    }
    fcntl(fd, F_SETFL, O_APPEND);  // blocking writes from here on
    return fd;
}

}  // namespace

bool RemoveLinkInPlaceOfLog(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    fprintf(stderr, "Log file [%s] was a symbolic link: removed, not followed\n", path.c_str());
    return true;
}

QVLogFile* QVLogFile::Instance() {
    static QVLogFile* const instance = new QVLogFile();
    return instance;
}

bool QVLogFile::Open(const std::string& path, Start how) {
    int opened = -1;
    for (int attempt = 0; attempt < kAttempts && opened < 0; ++attempt) {
        opened = openOnce(path, how);
        if (opened < 0 && errno != EAGAIN) break;
    }
    const int previous = fd.exchange(opened);
    if (previous >= 0) close(previous);
    if (opened < 0) fprintf(stderr, "Bad file [%s]\n", path.c_str());
    return opened >= 0;
}

void QVLogFile::Write(const char* data, size_t size) {
    const int out = fd.load();
    if (out < 0) return;
    while (size > 0) {
        const ssize_t n = write(out, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // disk full or file gone: the line is lost, the next one tries again
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace QUORVELLE
