// fleet_loader.h - how the PAM module and the tool reach the fleet's client:
// pam_orvex_fleet.so is loaded with dlopen() the first time a process asks
// for it (never when no fleet is configured), and stays loaded; its client
// is opened once per process and configuration and reused (the object keeps
// it), so that later logins of a long-lived program keep their TLS
// connection.  A process's calls of the fleet are one at a time, under the
// lock that a Held holds; a fork while one is under way leaves the child's
// copy of the lock free (pthread_atfork).  Only libc's dlopen is needed
// here.
#ifndef ORVEX_FLEET_LOADER_H
#define ORVEX_FLEET_LOADER_H

#include "fleet_abi.h"

#include <mutex>
#include <string>

namespace orvex::fleet {

// The fleet's configuration as the options give it.
struct Settings {
    std::string endpoints; // empty: no fleet
    std::string ca_file, cert_file, key_file;
    std::string prefix = "/orvex/lockout";
    std::string host;      // empty: the host's name
    std::string library;   // empty: the installed object
    long timeout_ms = 300;

    bool configured() const { return !endpoints.empty(); }
};

// The object's path when the settings name none.
const char *installed_library();

// A client of the process, held under its lock for one phase's calls.
// `ops` and `client` are null when the fleet cannot be used, and `why`
// says why (the object cannot be loaded, the configuration is wrong).
class Held {
public:
    const orvex_fleet_ops *ops = nullptr;
    orvex_fleet_client *client = nullptr;
    std::string why;
    std::string endpoint; // the first endpoint, for messages before any call

    explicit operator bool() const { return client != nullptr; }

private:
    friend Held hold(const Settings &);
    std::unique_lock<std::mutex> lock_;
};

// The process's client for `settings`, opened as needed (after a fork the
// parent's connection is never used), held until the Held goes.
Held hold(const Settings &settings);

} // namespace orvex::fleet

#endif
