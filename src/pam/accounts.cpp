// accounts.cpp - group membership and the local account list.
#include "accounts.h"

#include "checks.h"
#include "line_reader.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string_view>

namespace orvex::pam {

bool in_group(const char *user, gid_t primary, const std::string &group, std::string &problem)
{
    errno = 0;
    struct group *gr = getgrnam(group.c_str());
    if (!gr) {
        problem = "admin_group '" + printable(group) + "' is no group" + (errno ? std::string(": ") + std::strerror(errno) : "");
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
    const UniqueFd passwd(::open("/etc/passwd", O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!passwd) {
        problem = std::string("cannot open /etc/passwd: ") + std::strerror(errno);
        return false;
    }
    const std::string_view name(user);
    LineReader lines(passwd.get());
    const bool listed = lines.each([&](std::string_view text) {
        // The colon must follow at once: "eve" matches "eve:x:" but not "evelyn:x:". The size test
        // keeps that index in range.
        return text.size() > name.size() && text.compare(0, name.size(), name) == 0 && text[name.size()] == ':';
    });
    // A match stands even so; a name merely absent leaves problem untouched.
    if (!listed && lines.error())
        problem = std::string("cannot read /etc/passwd: ") + std::strerror(errno);
    return listed;
}

} // namespace orvex::pam
