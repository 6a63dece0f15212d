// sandbox.cpp - the private mount namespace of tests and the demo.
#include "sandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::sandbox {

namespace {

// Set as the last step of enter(), so a failure part way leaves it false and clear_store(),
// write_etc() and remove_etc() then do nothing.
bool entered;

// Reads errno, so it has to come right after the failed call, before another call can change it.
std::string why(const std::string &what) { return what + ": " + std::strerror(errno); }

bool exists(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Opens without O_CREAT, since its targets under /proc already exist. The text goes out in one
// write() because the kernel takes an id map whole and only once.
bool write_file(const char *path, const std::string &text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Without root: become root of a new user namespace that maps our own ids.
std::string enter_user_namespace()
{
    // Both ids are read before unshare(): in the new namespace they show as the overflow id until
    // the maps are written.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) < 0)
        return why("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
    // Without privilege the kernel accepts a gid_map only after setgroups is denied. The result is
    // not checked here; a refusal shows up as a failed gid_map write below.
    write_file("/proc/self/setgroups", "deny");
    // For uid 1000 the line is "0 1000 1": id 0 inside stands for 1000 outside, in a range of one
    // id.
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return why("writing the user namespace's id maps");
    return {};
}

// Mounts the overlay on top of its own lower directory: unchanged files still read through, while
// changes land in the upper one. With scratch "/mnt" and name "etc" these are /mnt/etc-upper and
// /mnt/etc-work, on one tmpfs because overlayfs needs both on the same filesystem.
std::string overlay(const char *target, const std::string &scratch, const char *name)
{
    std::string upper = scratch + "/" + name + "-upper", work = scratch + "/" + name + "-work";
    if (::mkdir(upper.c_str(), 0755) < 0 || ::mkdir(work.c_str(), 0755) < 0)
        return why("mkdir in " + scratch);
    std::string options = std::string("lowerdir=") + target + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", target, "overlay", 0, options.c_str()) < 0)
        return why(std::string("overlay on ") + target);
    return {};
}

} // namespace

std::string enter()
{
    // A repeated call succeeds at once instead of stacking a second set of mounts.
    if (entered)
        return {};
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) < 0)
            return why("unshare(CLONE_NEWNS)");
    } else if (std::string e = enter_user_namespace(); !e.empty()) {
        return e;
    }
    // Nothing mounted from here on may propagate back to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        return why("making / private");

    // Scratch space for the overlays' upper layers, hidden in this namespace.
    const char *scratch = nullptr;
    for (const char *dir : {"/mnt", "/media", "/srv", "/var/tmp"})
        if (exists(dir)) {
            scratch = dir;
            break;
        }
    if (!scratch)
        return "no directory for the sandbox's scratch space";
    if (::mount("tmpfs", scratch, "tmpfs", 0, "mode=0755") < 0)
        return why(std::string("tmpfs on ") + scratch);

    if (std::string e = overlay("/etc", scratch, "etc"); !e.empty())
        return e;
    if (!exists("/var/db")) {
        // Make the mount point inside an overlay of /var, not on the disk.
        if (std::string e = overlay("/var", scratch, "var"); !e.empty())
            return e;
        if (::mkdir("/var/db", 0755) < 0)
            return why("mkdir /var/db");
    }
    if (::mount("tmpfs", "/var/db", "tmpfs", 0, "mode=0755") < 0)
        return why("tmpfs on /var/db");
    entered = true;
    ::setenv("ORVEX_SANDBOX", "1", 1);
    return {};
}

bool active() { return entered; }

void clear_store()
{
    if (!entered)
        return; // never touch the machine's own /var/db
    DIR *d = ::opendir("/var/db");
    if (!d)
        return;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // Moves on after a successful unlink or any error but EISDIR, which is how Linux reports a
        // directory.
        if (::unlinkat(::dirfd(d), e->d_name, 0) == 0 || errno != EISDIR)
            continue;
        // A folder of the store (the failure records): its files, then it.
        const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // On success fdopendir() takes over sub and closedir() closes it; the plain close() is
        // only for when fdopendir() fails.
        if (DIR *s = sub >= 0 ? ::fdopendir(sub) : nullptr) {
            while (struct dirent *f = ::readdir(s))
                if (std::strcmp(f->d_name, ".") != 0 && std::strcmp(f->d_name, "..") != 0)
                    ::unlinkat(::dirfd(s), f->d_name, 0);
            ::closedir(s);
        } else if (sub >= 0) {
            ::close(sub);
        }
        ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR);
    }
    ::closedir(d);
}

bool write_etc(const std::string &name, const std::string &content)
{
    if (!entered)
        return false;
    std::string path = "/etc/" + name;
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose() stands first so that it runs even after a short write, and its result counts
    // because buffered data may fail only when flushed.
    return std::fclose(f) == 0 && ok;
}

void remove_etc(const std::string &name)
{
    // A name that does not exist is silently ignored.
    if (entered)
        ::unlink(("/etc/" + name).c_str());
}

} // namespace orvex::sandbox
