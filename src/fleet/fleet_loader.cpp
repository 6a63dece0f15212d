// fleet_loader.cpp - loading pam_orvex_fleet.so and keeping the process's
// client.
#include "fleet_loader.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::fleet {

namespace {

// The object's table, loaded once; the client itself is kept by the object
// (orvex_fleet_ops.open), which stays loaded when this module does not.
struct Process;
std::mutex &process_lock();

struct Process {
    std::mutex mutex;
    std::string library; // loaded from here
    const orvex_fleet_ops *ops = nullptr;
    std::string load_error;
};

Process &process()
{
    // Never destroyed: a login program's exit must not race a call.  A
    // fork waits for a call under way, and the child (the forking thread
    // goes on there) starts with the lock free.  glibc drops the handlers
    // when this module is unloaded.
    static Process *p = [] {
        auto *made = new Process;
        ::pthread_atfork([] { process_lock().lock(); }, [] { process_lock().unlock(); },
                         [] { process_lock().unlock(); });
        return made;
    }();
    return *p;
}

std::mutex &process_lock() { return process().mutex; }

// The object is code that runs in login programs as root: only a regular
// file of root (or of the effective user, for a test's build) that no
// group or other may write is loaded.
std::string unsafe_object(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return path + " may be written by another user than root";
    return {};
}

const orvex_fleet_ops *load(Process &p, const std::string &path)
{
    if (p.ops && p.library == path)
        return p.ops;
    if (!p.load_error.empty() && p.library == path)
        return nullptr;
    p.library = path;
    p.ops = nullptr;
    if (std::string why = unsafe_object(path); !why.empty()) {
        p.load_error = why;
        return nullptr;
    }
    // Kept loaded for the life of the process: libcurl and its TLS library
    // are not made to be unloaded.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char *e = ::dlerror();
        p.load_error = std::string("cannot load ") + path + ": " + (e ? e : "unknown error");
        return nullptr;
    }
    using Entry = const orvex_fleet_ops *(*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, ORVEX_FLEET_OPS_SYMBOL));
    const orvex_fleet_ops *ops = entry ? entry() : nullptr;
    if (!ops || ops->abi != ORVEX_FLEET_ABI_VERSION) {
        p.load_error = path + " is not the fleet client of this module's version";
        return nullptr;
    }
    p.load_error.clear();
    p.ops = ops;
    return ops;
}

std::string host_name()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return name;
}

} // namespace

const char *installed_library()
{
#ifdef ORVEX_FLEET_INSTALLED
    return ORVEX_FLEET_INSTALLED;
#else
    return "/usr/local/lib/orvex/pam_orvex_fleet.so";
#endif
}

Held hold(const Settings &s)
{
    Process &p = process();
    Held held;
    held.lock_ = std::unique_lock<std::mutex>(p.mutex);
    held.endpoint = s.endpoints.substr(0, s.endpoints.find(','));
    const std::string library = s.library.empty() ? installed_library() : s.library;
    const orvex_fleet_ops *ops = load(p, library);
    if (!ops) {
        held.why = p.load_error;
        return held;
    }
    const std::string host = s.host.empty() ? host_name() : s.host;
    const orvex_fleet_conf conf{s.endpoints.c_str(), s.ca_file.c_str(), s.cert_file.c_str(),
                                s.key_file.c_str(),  s.prefix.c_str(),  host.c_str()};
    char why[256] = {};
    held.client = ops->open(&conf, why, sizeof why);
    if (!held.client) {
        held.why = why;
        return held;
    }
    held.ops = ops;
    return held;
}

} // namespace orvex::fleet
