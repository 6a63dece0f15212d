// login_lock_store.h - the mechanism under the store's interface
// (store.h) that every operation of the lock-out store shares: the scan
// of the lock file, the appending of a line and the rewrite through a
// temporary file (its log lines, defined in login_lock_store.cpp, are
// declared in store.h beside the call they belong to).  The line format is the codec's
// (login_lock_codec.h); the files and their locked open are store.h's.
//
// Locking rules, which every caller keeps:
//  - every open of a store file takes the exclusive flock() lock and waits
//    for it; readers lock exclusively too;
//  - with both files held, the lock file is taken first, the counter file
//    second;
//  - a store's temporary file is opened, made or removed only by whoever
//    holds the store's lock, so it needs no lock of its own;
//  - a routine that holds the lock file hands its descriptor on rather than
//    letting a callee open the file again, which would wait for ever on
//    its own lock.
#ifndef ORVEX_UI_UTIL_LOGIN_LOCK_STORE_H
#define ORVEX_UI_UTIL_LOGIN_LOCK_STORE_H

#include "line_reader.h"
#include "login_lock_codec.h"
#include "store.h"
#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace orvex::store {

// ---- reading ------------------------------------------------------------

// Reads the lock file held as `fd`, from its current offset, the way a
// 612-byte line buffer reads it: a line longer than kLineMax characters
// arrives in pieces, each taken as a line of its own.  Calls `visit(line)`
// for every line (a view followed by 64 readable bytes, see LineReader),
// and stops when it returns true.  False on a read error.  `size_hint`:
// the file's size from open_file(), when `fd` is still at offset 0, else
// -1 (the reader then asks fstat).
template <typename Visit>
bool for_each_line(int fd, Visit &&visit, off_t size_hint = -1)
{
    LineReader reader(fd, kLineMax, size_hint);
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
// read error.  `size_hint` as for for_each_line().
template <typename Visit>
bool for_each_lock(int fd, std::optional<std::string_view> key, Visit visit, off_t size_hint = -1)
{
    return scan_lock_lines([fd, size_hint](auto &&filter) { return for_each_line(fd, filter, size_hint); }, key,
                           visit);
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

// Adds `line` at the end of the store file `file` held as `fd`
// through a rewrite (StoreRewrite): written in place, an appended line
// could be left torn by a power cut (a block of it on disk, the next not).
// A last line without its newline (not one of ours) gets its newline
// first.  False, logged, when the store is left as it was.
//
// Every store write (all of a StoreRewrite's, and recovery's) runs under
// WriteLimits: a file-size limit inherited from the caller neither kills
// the process nor stops the count where it can be lifted, and otherwise
// fails the write with EFBIG.
bool append_line(int fd, File file, std::string_view line, const char *user);

// Rewrites a store that the caller holds locked through its temporary file
// (the store path followed by "+"), which exists only while the new
// content is made durable and copied back, and is removed, on every path,
// when the rewrite goes out of scope.
//
// The copy-back has to be in place (the store's lock belongs to its inode),
// so a process killed during it, or a power cut, would leave old and new
// content mixed.  Hence the recovery rule: the temporary file is made
// complete and durable first (with the names in its directory), then
// marked complete by its owner-execute bit (a store file never has one),
// durably, and only then copied back, with every catchable signal held off
// from the temporary file's creation until it is gone.  Whoever opens the store next finds a marked
// temporary file only if a copy-back was cut short (or had just ended), and
// completes it before reading (open_file); an unmarked one is a rewrite
// that never began its copy-back, and is removed.  A copy-back that fails
// puts the old content back.
//
//   auto rw = StoreRewrite::begin(fd, file, user);
//   while (rw->next(line)) rw->write(line, ...);         // or leave it out
//   rw->commit();                                        // copies back in place
//
// The temporary file is created at commit (after the store, as the lock
// order requires), so a rewrite that changes nothing makes none: whatever
// stands at its name is removed first, and the file is made anew with
// O_EXCL and the given mode, so that no link or planted file there is ever
// written through.  Recovery trusts only a temporary file that passes the
// checks of every store file (open_file) and has one link, and never takes
// a mode from it.
// Lines are read whole, through the caller's descriptor.
class StoreRewrite {
public:
    // `user` is the user being worked on, named by the log messages;
    // `size_hint`, the store's size from open_file(), if the caller has it.
    static std::optional<StoreRewrite> begin(int store_fd, File file, const char *user, off_t size_hint = -1);

    StoreRewrite(StoreRewrite &&) noexcept = default;
    StoreRewrite &operator=(StoreRewrite &&) noexcept = delete;
    ~StoreRewrite();

    // The next line of the store; false at its end.
    bool next(std::string_view &line);
    bool read_error() const noexcept { return reader_.error(); }

    // Adds `line` to the new content, which goes to the temporary file in
    // one write at commit (a line as next() gave it is not copied, any
    // other is).  Its failure is logged: when the content holds
    // a line of the user being worked on (`own`) as "failed to write to
    // <store>", otherwise as "failed to write entry for user <user>"; such
    // a rewrite is never copied back.
    void write(std::string_view line, bool own);
    // Writes the user's `line` after what was written so far, which gets a
    // newline first if it lacks one.
    void append(std::string_view line);
    // Discards what was written: the new content starts as the store's
    // lines as they were read, every one of them.
    void keep_old();

    // Makes the store hold the new content.  False, logged, when that
    // cannot be done; the store then holds its old content (or, if even
    // that cannot be put back, the next opener completes the new one).
    bool commit();

private:
    StoreRewrite(int store_fd, const FileInfo &file, const char *user, off_t size_hint);
    bool make_durable();
    bool copy_back();
    void discard_temp() noexcept;
    void flush_run();
    std::string_view new_content();

    int store_fd_; // the caller's: it stays open
    const char *store_path_;
    const char *user_;
    const char *temp_path_;
    UniqueFd temp_;
    LineReader reader_;
    mode_t mode_;
    // The new content: out_, then run_ (lines of the store as read, in the
    // reader's buffer, not yet copied).
    std::string out_;
    std::string_view run_;
    std::string_view old_; // the store's content as read (in reader_), to undo a failed copy-back
    bool out_has_own_ = false;
    bool ends_whole_ = true; // what was written ends with a newline
    bool keep_temp_ = false;
};

// Sets the modification time of the store file held as `fd`, just
// rewritten, to the present in nanoseconds, and past `before` (its fstat
// before the write) in any case: so that every rewrite of the store's own,
// which may move a line or give a user one, gives the file a new identity
// (which a counter hint names: phases.cpp), also within one tick of the
// clock that the file system takes its times from.  Where the file system
// keeps coarser times the kernel's own stand.
void advance_mtime(int fd, const struct stat &before) noexcept;

// ---- for the records folder (records.h) ------------------------------------

// Opens `path` as open_file() opens a store file, without its lock: a
// symbolic link is never followed, and what it opens must be a regular file
// of the effective user with one name.  A refusal is logged once a call.
OpenResult open_checked_file(const char *path, int flags, mode_t mode);
// Whether the store's folder and every folder above it may hold the store;
// checked once a call (a fault is logged once, errno EPERM).
bool store_folder_sound(std::string &why);
// Why the folder `dir`, as lstat() found it, may not hold store files; ""
// when it may.
std::string store_folder_fault(const char *dir, const struct stat &st);
// Flushes the folder `dir`, so that a name made or removed in it survives a
// power cut.
bool sync_folder(const char *dir) noexcept;

} // namespace orvex::store

#endif
