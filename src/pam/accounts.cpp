// accounts.cpp - group membership and the local account list.
#include "accounts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string_view>

namespace orvex::pam {

namespace {

// Closes a stream on every path.
class Stream {
public:
    explicit Stream(FILE *f) : f_(f) {}
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream()
    {
        if (f_)
            std::fclose(f_);
    }
    FILE *get() const { return f_; }

private:
    FILE *f_;
};

// Frees getline's buffer on every path.
struct LineBuffer {
    char *data = nullptr;
    size_t size = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { std::free(data); }
};

} // namespace

bool in_group(const char *user, gid_t primary, const std::string &group, std::string &problem)
{
    errno = 0;
    struct group *gr = getgrnam(group.c_str());
    if (!gr) {
        problem = "admin_group '" + group + "' is no group" + (errno ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    if (gr->gr_gid == primary)
        return true;
    for (char **member = gr->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user) == 0)
            return true;
    return false;
}

bool local_user(const char *user, std::string &problem)
{
    Stream passwd(std::fopen("/etc/passwd", "re"));
    if (!passwd.get()) {
        problem = std::string("cannot open /etc/passwd: ") + std::strerror(errno);
        return false;
    }
    const std::string_view name(user);
    LineBuffer line;
    ssize_t n;
    while ((n = ::getline(&line.data, &line.size, passwd.get())) > 0) {
        const std::string_view text(line.data, static_cast<size_t>(n));
        if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 && text[name.size()] == ':')
            return true;
    }
    return false;
}

} // namespace orvex::pam
