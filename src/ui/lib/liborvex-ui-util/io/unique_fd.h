// unique_fd.h - move-only owner of a file descriptor.
//
// Closing a descriptor also releases any flock() lock that was taken through
// it, so the lifetime of a UniqueFd is the lifetime of the lock it carries.
#ifndef ORVEX_UI_UTIL_UNIQUE_FD_H
#define ORVEX_UI_UTIL_UNIQUE_FD_H

#include <utility>

namespace orvex {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the held descriptor (keeping errno) and takes `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

} // namespace orvex

#endif
