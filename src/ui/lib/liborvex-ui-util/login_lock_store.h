// login_lock_store.h - what every operation of the lock-out store shares:
// the two files, their locked open, the parsing of lock lines, the
// appending of a line and the rewrite through a temporary file.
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
#include "unique_fd.h"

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
inline constexpr char kSeparator[] = "|";
// The longest line of either file, newline included.
inline constexpr size_t kLineMax = 611;
// The decoder reads at most this many characters of an encoded name.
inline constexpr size_t kDecodeMax = 511;

// Logs a failure at LOG_ERR; the message names the file and ends with the
// system's error text where there is one.
void log_err(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// ---- user names ---------------------------------------------------------

// The store key of `user`: the first 127 bytes, each as its signed decimal
// value followed by a blank.
std::string encode_user(const char *user);
// Appends the bytes that `encoded` (at most its first 511 characters)
// stands for to `out`.
void decode_user(std::string_view encoded, std::string &out);
// Copies `name` into a record's 65-byte user field, cut to 64 bytes.
void copy_user(char (&dst)[65], std::string_view name) noexcept;

// ---- opening ------------------------------------------------------------

// Opens the store file `path` with `flags` (O_CLOEXEC added) and waits for
// the exclusive lock on it.  Before anything reads the store, a copy-back
// that a killed process left half done is completed from the temporary
// file (see StoreRewrite).  On failure the result is empty and errno tells
// why.
UniqueFd open_store(const char *path, int flags, mode_t mode = 0) noexcept;

// ---- reading ------------------------------------------------------------

// A lock line split into its fields the way strtok() splits at "|": runs of
// separators count as one and no field is empty.  Field 3 is cut at its
// first newline; whatever follows a third separator is ignored.
struct LockFields {
    std::string_view key, lock_time, unlock_time;
    int count = 0; // how many of the three fields the line has
};
LockFields split_lock_line(std::string_view line) noexcept;

// Reads a time field like "%zd": optional white space and sign, then
// digits.  Empty when no digit follows; values beyond the 32-bit range
// saturate.
std::optional<int32_t> parse_time(std::string_view field) noexcept;

// The name field of a line for the rewriting operations: the text before
// the first separator, or nothing when the line has none.
std::optional<std::string_view> name_field(std::string_view line) noexcept;

// ---- writing ------------------------------------------------------------

// Appends `line` at the end of the file in one piece.  If the write fails
// or stores only part of it, the file is cut back to its old length, so no
// half line stays behind; false with errno set.
bool append_line(int fd, std::string_view line);

// Whether `line` fits the line limit of the store.  Lines that do not are
// refused rather than written cut.
inline bool fits_line(std::string_view line) noexcept { return line.size() <= kLineMax; }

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
//   auto rw = StoreRewrite::begin(fd, path, mode);   // logs its failures
//   while (rw->next(line)) rw->write(line, ...);      // or leave it out
//   rw->commit();                                     // copies back in place
//
// The temporary file is created and emptied before the store is read, as
// the lock order requires.  Lines are read whole.
class StoreRewrite {
public:
    static std::optional<StoreRewrite> begin(int store_fd, const char *store_path, mode_t mode);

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
    void write(std::string_view line, bool own, const char *user);
    bool write_failed() const noexcept { return write_failed_; }

    // Makes the store hold the temporary file's content.  False (logged as
    // "failed to copy ...") when that cannot be done; a rewrite in which a
    // write failed is never copied back.
    bool commit(const char *user);

private:
    bool copy_back();
    void restore_old();
    StoreRewrite(const char *store_path, std::string temp_path, UniqueFd temp, UniqueFd reader_fd, mode_t mode);
    bool flush(const char *user);

    const char *store_path_;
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
