// conf_file.h - the read of the module's configuration file: whole, and
// only when no other user than root may have written it.
#ifndef ORVEX_PAM_CONF_FILE_H
#define ORVEX_PAM_CONF_FILE_H

#include <string>

namespace orvex::pam {

// What reading the configuration file gave: its text, or why it is not
// followed.  A missing file is no problem unless it was named.
struct ConfText {
    bool found = false;
    std::string text;    // found: the whole file
    std::string problem; // why it is not followed ("" when it is)
};

// Reads the configuration file at `path` (named on the service file's line
// when `named`): a regular file of root (or the effective user) that no
// group or other may write, of kMaxConfSize bytes at most.  Opened without
// blocking, so that a FIFO in its place cannot hang the login.
ConfText read_conf_file(const std::string &path, bool named);

} // namespace orvex::pam

#endif
