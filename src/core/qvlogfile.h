#pragma once
// The agent log's open file. The log directory may be writable by others, so a name in it is
// never trusted: the file is opened and created without following a symbolic link, a link (or a
// second name of some other file) found in place of the log is removed with a line on standard
// error, and a newly started file is one this process created itself.
//
// Only the log writer calls it, and InitLogger before the writer starts; Open allocates and
// touches the file system, Write blocks on the disk. Never destroyed: the writer may still write
// while the process exits.
#include <atomic>
#include <cstddef>
#include <string>

namespace QUORVELLE {

class QVLogFile {
public:
    enum class Start {
        Continue,  // an existing log file is appended to, a missing one created
        Fresh,     // after a rotation: the file must be new; whatever holds the name is removed
    };

    static QVLogFile* Instance();

    // Makes `path` the file every line goes to. On failure ("Bad file [path]" on standard error)
    // lines are dropped until the next Open.
    bool Open(const std::string& path, Start how);
    // Appends one whole line.
    void Write(const char* data, size_t size);

private:
    QVLogFile() = default;
    std::atomic<int> fd{-1};
};

// Removes `path` when it is a symbolic link, saying so on standard error. False when it is not
// a link (or could not be removed).
bool RemoveLinkInPlaceOfLog(const std::string& path);

}  // namespace QUORVELLE
