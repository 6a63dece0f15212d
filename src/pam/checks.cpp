// checks.cpp - the module's checks before it asks the library.
#include "checks.h"

#include "platform/pwd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::pam {

namespace {

std::string with_error(const std::string &what, int error) { return what + ": " + std::strerror(error); }

// Closes a descriptor of a probe on every path.
class ProbeFd {
public:
    explicit ProbeFd(int fd) : fd_(fd) {}
    ProbeFd(const ProbeFd &) = delete;
    ProbeFd &operator=(const ProbeFd &) = delete;
    ~ProbeFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, c == '\\' ? "\\\\" : "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string user_name_problem(std::string_view user)
{
    if (user.empty())
        return "the user name is empty";
    if (user.size() > kMaxUserName)
        return "the user name is longer than " + std::to_string(kMaxUserName) + " bytes";
    for (unsigned char c : user)
        if (c < 0x20 || c == 0x7f)
            return "the user name holds a control character";
    return {};
}

Account find_account(const char *user)
{
    // A lookup answers "no such user" and "cannot tell" alike with null;
    // only errno, cleared before the call, tells them apart.  These values
    // are what lookups leave for a name that simply is not there.
    Account account;
    errno = 0;
    struct passwd *pw = getpwnam(user);
    const int error = errno;
    if (pw) {
        account.found = true;
        account.uid = pw->pw_uid;
    } else if (error != 0 && error != ENOENT && error != ESRCH && error != EBADF && error != EPERM) {
        account.problem = std::strerror(error);
    }
    endpwent();
    return account;
}

std::string file_problem(const char *path, int flags)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hang the
    // login; it is refused below as no regular file.
    ProbeFd fd(::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return errno == ENOENT ? std::string() : with_error(std::string("cannot open ") + path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return with_error(std::string("cannot examine ") + path, errno);
    if (!S_ISREG(st.st_mode))
        return std::string(path) + " is not a regular file";
    return {};
}

std::string ensure_store_dir()
{
    struct stat st;
    if (::stat(kStoreDir, &st) == 0)
        return S_ISDIR(st.st_mode) ? std::string() : std::string(kStoreDir) + " is not a directory";
    if (errno != ENOENT)
        return with_error(std::string("cannot examine ") + kStoreDir, errno);
    if (::mkdir(kStoreDir, 0755) != 0)
        // Another login may have made it in the meantime.
        return errno == EEXIST ? std::string() : with_error(std::string("cannot create ") + kStoreDir, errno);
    // The creation mask may have taken bits away; the folder is root's,
    // whoever runs the login.
    if (::chmod(kStoreDir, 0755) != 0 || (::geteuid() == 0 && ::chown(kStoreDir, 0, 0) != 0))
        return with_error(std::string("cannot set the owner and mode of ") + kStoreDir, errno);
    // The folder's name reaches the disk before a store file is made in
    // it: the library syncs the folder for its files, not the folder's
    // parent, and a power cut could otherwise take the folder away with
    // every count and lock in it.
    std::string parent(kStoreDir);
    parent.erase(parent.rfind('/'));
    if (parent.empty())
        parent = "/";
    ProbeFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0)
        return with_error("cannot sync " + parent + " after creating " + kStoreDir, errno);
    return {};
}

} // namespace orvex::pam
