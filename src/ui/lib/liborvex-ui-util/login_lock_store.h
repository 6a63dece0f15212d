// login_lock_store.h - the mechanism that every operation of the lock-out
// store shares: the two files, their locked open (with recovery), the scan
// of the lock file, the appending of a line and the rewrite through a
// temporary file.  The line format is the codec's (login_lock_codec.h).
//
// Locking rules, which every caller keeps:
//  - every open of a store file takes the exclusive flock() lock and waits
//    for it; readers lock exclusively too;
//  - with both files held, the lock file is taken first, the counter file
//    second;
//  - a store file is locked before its temporary file;
//  - a routine that holds the lock file hands its descriptor on rather than
//    letting a callee open the file again, which would wait for ever on
//    its own lock.
#ifndef ORVEX_UI_UTIL_LOGIN_LOCK_STORE_H
#define ORVEX_UI_UTIL_LOGIN_LOCK_STORE_H

#include "line_reader.h"
#include "login_lock_codec.h"
#include "unique_fd.h"
#include "write_limits.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvex::store {

inline constexpr char kLockFile[] = "/var/db/login-locks";
inline constexpr char kAttemptsFile[] = "/var/db/login-attempts";
inline constexpr mode_t kStoreMode = 0600;

// Logs a failure at LOG_ERR; the message names the file and ends with the
// system's error text where there is one.
void log_err(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// ---- opening ------------------------------------------------------------

// Opens the store file `path` with `flags` (O_CLOEXEC added) and waits for
// the exclusive lock on it.  Before anything reads the store, a copy-back
// that a killed process left half done is completed from the temporary
// file (see StoreRewrite).  On failure the result is empty and errno tells
// why.
//
// Anyone may have put something at the store's names where /var/db is not
// root's alone.  The store is never opened through a symbolic link, never
// waits on a FIFO, and is used only when it is a regular file of the
// effective user with one link; anything else is refused before its lock
// is asked for, with a LOG_ERR message that names it and says why, and
// `refused` (when given) is set.  A query answers as for a missing store;
// a change fails.
UniqueFd open_store(const char *path, int flags, mode_t mode = 0, bool *refused = nullptr) noexcept;

// ---- reading ------------------------------------------------------------

// Reads the lock file held as `fd`, from its current offset, the way a
// 612-byte line buffer reads it: a line longer than kLineMax characters
// arrives in pieces, each taken as a line of its own.  Calls `visit(line)`
// for every line (a view followed by 64 readable bytes, see LineReader),
// and stops when it returns true.  False on a read error.
template <typename Visit>
bool for_each_line(int fd, Visit &&visit)
{
    LineReader reader(fd, kLineMax);
    return reader.each(visit) || !reader.error();
}

// Calls `scan(filter)` with the filter of the lines that for_each_lock()
// hands on, as fields: every line with at least one field, or, given a
// `key`, the lines whose field 1 is that key.  Two filters, so that the
// one that compares keys asks nothing else of each line.
template <typename Scan, typename Visit>
bool scan_lock_lines(Scan scan, std::optional<std::string_view> key, Visit &visit)
{
    if (!key)
        return scan([&](std::string_view line) {
            LockFields f = split_lock_line(line);
            return f.count != 0 && static_cast<bool>(visit(f));
        });
    const std::string_view k = *key;
    const MayMatch may_match(k);
    return scan([k, may_match, &visit](std::string_view line) {
        // Lines that cannot match are never split, which is where a
        // lookup spends its time.
        if (!may_match(line))
            return false;
        LockFields f = split_lock_line(line);
        return f.count != 0 && f.key == k && static_cast<bool>(visit(f));
    });
}

// Reads the lock file as for_each_line() does.  Calls `visit(fields)` for
// every line with at least one field, or, given a `key`, only for the lines
// whose field 1 is that key; stops when `visit` returns true.  False on a
// read error.
template <typename Visit>
bool for_each_lock(int fd, std::optional<std::string_view> key, Visit visit)
{
    return scan_lock_lines([fd](auto &&filter) { return for_each_line(fd, filter); }, key, visit);
}

// for_each_lock() from the last line back to the first: for a search that
// the last of several lines decides.
template <typename Visit>
bool for_each_lock_from_end(int fd, std::optional<std::string_view> key, Visit visit)
{
    return scan_lock_lines(
        [fd](auto &&filter) {
            LineReader reader(fd, kLineMax);
            return reader.each_from_end(filter) || !reader.error();
        },
        key, visit);
}

// ---- writing ------------------------------------------------------------

// Appends `line` at the end of the file in one piece.  If the write fails
// or stores only part of it, the file is cut back to its old length, so no
// half line stays behind; false with errno set.  Every store write (this
// one, and all of a StoreRewrite's) runs under WriteLimits: a file-size
// limit inherited from the caller neither kills the process nor stops the
// count where it can be lifted, and otherwise fails the write with EFBIG.
bool append_line(int fd, std::string_view line);

// Rewrites a store that the caller holds locked through its temporary file
// (the store path followed by "+"), which carries a lock of its own and is
// removed, on every path, when the rewrite goes out of scope.
//
// The copy-back has to be in place (the store's lock belongs to its inode),
// so a process killed during it would leave old and new content mixed.
// Hence the recovery rule: the temporary file is made complete and durable
// first, then marked complete by its owner-execute bit (a store file never
// has one), durably, and only then copied back, with catchable signals held
// off until the temporary file is gone.  Whoever opens the store next finds
// a marked temporary file only if a copy-back was cut short, and completes
// it before reading (open_store); an unmarked one is a rewrite that never
// began its copy-back, and is removed.  A copy-back that fails puts the old
// content back.
//
//   auto rw = StoreRewrite::begin(fd, path, mode, user); // logs its failures
//   while (rw->next(line)) rw->write(line, ...);         // or leave it out
//   rw->commit();                                        // copies back in place
//
// The temporary file is created before the store is read, as the lock
// order requires: whatever stands at its name is removed first, and the
// file is made anew with O_EXCL and the given mode, so that no link or
// planted file there is ever written through.  Lines are read whole.
class StoreRewrite {
public:
    // `user` is the user being worked on, named by the log messages.
    static std::optional<StoreRewrite> begin(int store_fd, const char *store_path, mode_t mode,
                                             const char *user);

    StoreRewrite(StoreRewrite &&) noexcept = default;
    StoreRewrite &operator=(StoreRewrite &&) noexcept = delete;
    ~StoreRewrite();

    // The next line of the store; false at its end.
    bool next(std::string_view &line);
    bool read_error() const noexcept { return reader_.error(); }

    // Writes `line` to the temporary file.  A failure is logged once: for a
    // line of the user being worked on (`own`) as "failed to write to
    // <store>", for another user's line as "failed to write entry for user
    // <user>"; the rewrite then goes on reading, but never copies back.
    void write(std::string_view line, bool own);
    bool write_failed() const noexcept { return write_failed_; }

    // Makes the store hold the temporary file's content.  False (logged as
    // "failed to copy ...") when that cannot be done; a rewrite in which a
    // write failed is never copied back.
    bool commit();

private:
    bool copy_back();
    void restore_old();
    StoreRewrite(const char *store_path, std::string temp_path, UniqueFd temp, UniqueFd reader_fd, mode_t mode,
                 const char *user);
    bool flush();

    // First, so that it is lifted before anything is written and put back
    // after the temporary file is gone.
    WriteLimits limits_;
    const char *store_path_;
    const char *user_;
    std::string temp_path_;
    UniqueFd temp_;
    UniqueFd reader_fd_; // a duplicate: the caller's descriptor stays open
    LineReader reader_;
    mode_t mode_;
    std::string out_;
    std::string old_; // the store's content as read, to undo a failed copy-back
    bool out_has_own_ = false;
    bool write_failed_ = false;
    bool keep_temp_ = false;
};

} // namespace orvex::store

#endif
