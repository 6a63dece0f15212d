// login_lock_counts.cpp - reading the stored counts of failed logins.
#include "login_lock_counts.h"

#include "line_reader.h"
#include "login_lock_codec.h"
#include "login_lock_store.h"

#include <cerrno>
#include <fcntl.h>

namespace orvex::store {

std::optional<std::vector<StoredCount>> read_counts()
{
    UniqueFd fd = open_store(kAttemptsFile, O_RDONLY);
    if (!fd) {
        if (errno == ENOENT)
            return std::vector<StoredCount>{};
        return std::nullopt;
    }
    std::vector<StoredCount> counts;
    LineReader reader(fd.get());
    std::string_view line;
    while (reader.next(line)) {
        const auto name = name_field(line);
        const auto count = name ? parse_count(line, *name) : std::nullopt;
        // This tests whether a count was parsed, not its value, so a stored 0 is still listed.
        if (!count)
            continue;
        StoredCount c;
        // decode_user appends to its output, so each line needs a fresh StoredCount; the key "97
        // 98 " gives "ab".
        decode_user(*name, c.user);
        c.count = *count;
        counts.push_back(std::move(c));
    }
    // next() also returns false on a read error, after the lines read before it, so the partial
    // list is dropped here.
    if (reader.error())
        return std::nullopt;
    return counts;
}

} // namespace orvex::store
