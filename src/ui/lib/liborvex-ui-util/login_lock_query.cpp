// login_lock_query.cpp - the read side of the lock-out store: whether a
// user is locked out, whether a lock has run out, the locks in force and
// their number, and whether standard input is a secure terminal.
//
// The queries read /var/db/login-locks the way a 612-byte line buffer reads
// it: a line longer than 611 characters arrives in pieces, each taken as a
// line of its own.  Only login_lock_find ever changes the store, when it
// meets an expired lock of the user it looks for.
#include "export.h"
#include "login_lock_remove.h"
#include "login_lock_store.h"
#include "orvex-ui-util.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ttyent.h>
#include <unistd.h>

using namespace orvex::store;

namespace {

int32_t now32() { return static_cast<int32_t>(time(nullptr)); }

// Fills the record's times from a matching line the way the lookups do:
// field by field, stopping at the first that is missing or not a number.
// True when both times were read.
bool read_times(const LockFields &f, login_lock_record &record)
{
    if (f.count < 2)
        return false;
    auto lock = parse_time(f.lock_time);
    if (!lock)
        return false;
    record.ll_lock_time = *lock;
    if (f.count < 3)
        return false;
    auto unlock = parse_time(f.unlock_time);
    if (!unlock)
        return false;
    record.ll_unlock_time = *unlock;
    return true;
}

// Whether field 1 of `line` can be `key`: after any leading separators the
// line must begin with the key and a separator.  Lines that cannot are
// never split, which is where a lookup spends its time.
bool may_match(std::string_view line, std::string_view key)
{
    size_t lead = 0;
    while (lead < line.size() && line[lead] == '|')
        ++lead;
    return line.size() > lead + key.size() && line[lead + key.size()] == '|' &&
           std::memcmp(line.data() + lead, key.data(), key.size()) == 0;
}

// Reads the lock file held as `fd` for the lines of `user`.  Each line
// whose field 1 is the user's key fills `record` as far as its fields go
// (the name as the caller gave it, then the times); `complete(record)` is
// called for each line that has both times, and the scan stops when it
// returns true.
template <typename OnComplete>
void scan_user_lines(int fd, const char *user, login_lock_record &record, OnComplete complete)
{
    const std::string key = encode_user(user);
    orvex::LineReader reader(fd, kLineMax);
    std::string_view line;
    while (reader.next(line)) {
        if (!may_match(line, key))
            continue;
        LockFields f = split_lock_line(line);
        if (f.count < 1 || f.key != key)
            continue;
        copy_user(record.ll_user, user);
        if (read_times(f, record) && complete(record))
            return;
    }
}

int find(const char *user, login_lock_record *record)
{
    orvex::UniqueFd fd = open_store(kLockFile, O_RDWR);
    if (!fd)
        return -1; // no account has ever been locked
    int result = -1;
    bool expired = false;
    // The first complete line decides.
    scan_user_lines(fd.get(), user, *record, [&](login_lock_record &r) {
        expired = login_lock_is_expired(&r) != 0;
        result = expired ? -1 : 0;
        return true;
    });
    if (expired) {
        // An expired lock is dropped while this call still holds the lock
        // file, so the removal is handed this descriptor.  The counter
        // file is taken second.
        login_lock_attempts_clear(user);
        login_lock_remove_user(fd.get(), user, kLockFile, kStoreMode, kSeparator);
    }
    return result;
}

int is_expired_by_user(const char *user)
{
    orvex::UniqueFd fd = open_store(kLockFile, O_RDONLY);
    if (!fd)
        return 0;
    login_lock_record record{};
    int result = 0;
    // The whole file is read: the last complete matching line decides.
    scan_user_lines(fd.get(), user, record, [&](login_lock_record &r) {
        result = login_lock_is_expired(&r);
        return false;
    });
    return result;
}

// With a null `cb`, only counts: the names are not decoded.
int walk(login_lock_walk_cb cb, void *arg)
{
    login_lock_record record{};
    int count = 0;
    orvex::UniqueFd fd = open_store(kLockFile, O_RDONLY);
    if (!fd)
        return 0;
    orvex::LineReader reader(fd.get(), kLineMax);
    std::string_view line;
    std::string name;
    while (reader.next(line)) {
        LockFields f = split_lock_line(line);
        if (f.count < 3 || !read_times(f, record))
            continue;
        if (login_lock_is_expired(&record))
            continue;
        ++count;
        if (!cb)
            continue;
        name.clear();
        decode_user(f.key, name);
        copy_user(record.ll_user, name);
        cb(&record, arg);
    }
    return count;
}

} // namespace

ORVEX_EXPORT int login_lock_is_expired(const login_lock_record *record) noexcept
{
    return record->ll_unlock_time < now32() ? 1 : 0;
}

ORVEX_EXPORT int login_lock_find(const char *user, login_lock_record *record) noexcept
{
    try {
        return find(user, record);
    } catch (...) { // no memory for the reader
        log_err("failed to get file descriptor for %s: %s", kLockFile, std::strerror(ENOMEM));
        return -1;
    }
}

ORVEX_EXPORT int login_lock_is_expired_by_user(const char *user) noexcept
{
    try {
        return is_expired_by_user(user);
    } catch (...) {
        return 0;
    }
}

ORVEX_EXPORT int login_lock_walk(login_lock_walk_cb cb, void *arg) noexcept
{
    try {
        return walk(cb, arg);
    } catch (...) {
        return 0;
    }
}

ORVEX_EXPORT int login_lock_count(void) noexcept
{
    try {
        return walk(nullptr, nullptr);
    } catch (...) {
        return 0;
    }
}

ORVEX_EXPORT int login_lock_is_secure_tty(void) noexcept
{
    const char *path = ttyname(0);
    if (!path)
        return 0;
    const char *slash = std::strrchr(path, '/');
    struct ttyent *entry = getttynam(slash ? slash + 1 : path);
    if (!entry)
        return 0;
    return (entry->ty_status & TTY_SECURE) ? 1 : 0;
}
