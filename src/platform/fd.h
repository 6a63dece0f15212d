// fd.h - the platform layer's own descriptor owner and its whole-file
// reads and writes: one owner, one read loop and one write loop for every
// service that reads or writes a file through a descriptor, and the one
// split of a text read whole into its lines.
//
// Private to the platform layer (not installed, not under include/).  The
// layer keeps its own owner and loops, apart from the library's (io/
// unique_fd.h, sys_io.h): it stands in for services of the target system
// (file_copy, the password and terminal databases), which are built and
// shipped apart from the library and share no code with it, and whose
// contract (file_copy writes the store by its path) is the target's.
#ifndef PLATFORM_FD_H
#define PLATFORM_FD_H

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace platform {

// Move-only owner of a descriptor.  Closing keeps errno, so an owner that
// goes out of scope on an error path leaves the error for the caller.
class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the held descriptor (keeping errno) and takes `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Opens the file of a system database (login.conf, master.passwd) for
// reading, and keeps it only when it is a regular file: the open never
// waits on a FIFO put at its name, which would otherwise hold the login
// that reads it for as long as nobody writes into it.  Empty with errno set
// when it cannot be opened, EISDIR for a directory and EINVAL for anything
// else that is no regular file.
Fd open_regular(const char *path);

// Reads at most `len` bytes into `buf`, retrying EINTR: the count read, 0
// at the end of the file, -1 with errno set on an error.
ssize_t read_some(int fd, char *buf, size_t len);

// Appends everything from `fd` up to its end to `out`, retrying EINTR.
// False with errno set on a read error (what was read stays in `out`).
bool read_all(int fd, std::string &out);

// Writes the `len` bytes at `p` whole, retrying EINTR and short writes.
// False with errno set on an error; a write that stores nothing gives
// ENOSPC.
bool write_all(int fd, const char *p, size_t len);

// Takes the next whole line, however long, off the front of a file's text
// `rest`, and gives it without its newline.  The files of the system's
// databases (master.passwd, ttys) are read whole and then line by line.
inline std::string_view next_line(std::string_view &rest) noexcept
{
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    return line;
}

} // namespace platform

#endif
