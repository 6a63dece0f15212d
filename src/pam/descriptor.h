// descriptor.h - the module's owner of a file descriptor: closed on every
// path, moved but never copied.
#ifndef ORVEX_PAM_DESCRIPTOR_H
#define ORVEX_PAM_DESCRIPTOR_H

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace orvex::pam {

class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { close(); }

    int get() const noexcept { return fd_; }

private:
    // Keeps errno, so that an error path's reason survives the close.
    void close() noexcept
    {
        if (fd_ < 0)
            return;
        const int saved = errno;
        ::close(fd_);
        errno = saved;
        fd_ = -1;
    }

    int fd_;
};

} // namespace orvex::pam

#endif
