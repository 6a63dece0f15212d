// sandbox.h - a private view of /var/db and /etc for tests and the demo.
//
// enter() moves the calling process into a mount namespace of its
// own: a fresh tmpfs on /var/db (the lock-out store) and an overlay on /etc
// whose changes live in memory.  Nothing the process writes there reaches
// the machine's own files, and the process and its children see the same
// private view.  As root a mount namespace suffices; otherwise a user
// namespace is added first.  Call it before any thread is started.
#ifndef ORVEX_SANDBOX_H
#define ORVEX_SANDBOX_H

#include <string>

namespace orvex::sandbox {

// Empty on success, otherwise why the sandbox could not be made.
std::string enter();
// Whether enter() has succeeded in this process (or an ancestor).
bool active();
// Removes everything under /var/db.
void clear_store();
// Writes `content` to /etc/<name> inside the overlay.
bool write_etc(const std::string &name, const std::string &content);
// Removes /etc/<name> inside the overlay.
void remove_etc(const std::string &name);

} // namespace orvex::sandbox

#endif
