// regular_file.h - opening a configuration file for reading and checking
// that it is a regular file, the one way the module's conf file and the
// class database are opened (the store's files have their own, stricter
// open: login_lock_store.h).
//
// Opened without blocking and without taking a terminal, so that a FIFO or
// a device put at the name cannot hang a login: it is refused as no
// regular file once it is open.  Each caller words the failure itself.
#ifndef ORVEX_UI_UTIL_REGULAR_FILE_H
#define ORVEX_UI_UTIL_REGULAR_FILE_H

#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvex {

// What open_regular_file() found: `fd` open (and `st` filled) only for
// `opened`; `error` is the errno of a failed open() or fstat().
struct RegularFile {
    enum class State { opened, cannot_open, cannot_examine, not_regular };
    State state = State::cannot_open;
    UniqueFd fd;
    struct stat st {};
    int error = 0;
};

inline RegularFile open_regular_file(const char *path) noexcept
{
    RegularFile f;
    f.fd = UniqueFd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!f.fd) {
        f.error = errno;
        return f;
    }
    if (::fstat(f.fd.get(), &f.st) != 0) {
        f.error = errno;
        f.state = RegularFile::State::cannot_examine;
        f.fd.reset();
        return f;
    }
    if (!S_ISREG(f.st.st_mode)) {
        f.state = RegularFile::State::not_regular;
        f.fd.reset();
        return f;
    }
    f.state = RegularFile::State::opened;
    return f;
}

} // namespace orvex

#endif
