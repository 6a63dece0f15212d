// login_lock_counts.cpp - reading the counter file as it stands.
#include "login_lock_counts.h"
#include "line_reader.h"
#include "login_lock_codec.h"
#include "login_lock_store.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>

namespace orvex::store {

bool read_counts(const char *user, std::vector<StoredCount> &out)
{
    out.clear();
    UniqueFd fd = open_store(kAttemptsFile, O_RDONLY);
    if (!fd)
        return errno == ENOENT;
    const std::optional<std::string> key = user ? std::optional<std::string>(encode_user(user)) : std::nullopt;
    LineReader reader(fd.get());
    std::string_view line;
    while (reader.next(line)) {
        auto name = name_field(line);
        if (!name || (key && *name != *key))
            continue;
        auto count = parse_count(line, *name);
        if (!count)
            continue;
        StoredCount c{{}, *count};
        decode_user(*name, c.user);
        out.push_back(std::move(c));
    }
    if (reader.error()) {
        const int saved = errno;
        out.clear();
        errno = saved;
        return false;
    }
    return true;
}

} // namespace orvex::store
