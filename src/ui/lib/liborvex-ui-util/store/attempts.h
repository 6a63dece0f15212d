// attempts.h - the counter file's line rules that the store's calls share
// (attempts.cpp): the count a failure stores, the counter line, the raise
// of a count in place, and the logger's mode for the counter's events.
#ifndef ORVEX_UI_UTIL_STORE_ATTEMPTS_H
#define ORVEX_UI_UTIL_STORE_ATTEMPTS_H

#include <cstdint>
#include "login_lock_codec.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace orvex::store {

// The count that a failed login stores over `stored`: 1 for a count
// outside the format, saturated at the largest int.
int raise_count(long stored);
// The counter line of `key` with `count`, or none (logged, errno
// ENAMETOOLONG) when it would not fit a line: never written cut.
std::optional<std::string> checked_line(const std::string &key, int count);
// Sets the event logger's mode for the counter's events.
void set_counter_logging();

// ---- the raise in place ---------------------------------------------------
//
// A failure that raises a count the file holds need not go through the
// rewrite (its temporary file, four syncs and a copy of the whole file)
// when the rewrite would give exactly the bytes of an overwrite of the
// count's digits: the user has one line, in the store's own form
// `KEY|COUNT\n`; the new count has as many digits; and every line of the
// file is one that the rewrite keeps as it stands (it has a separator and
// fits the line limit, and the file ends with its newline), so it would
// drop nothing.  The digits that change are then overwritten through the
// held descriptor and made durable with one fdatasync, where they lie
// within one 512-byte piece of the file: a disk writes such a piece whole,
// so a power cut leaves the old count or the new, never a mix.  Two more
// writes give the rewrite's bytes and stay within the file's end: a user's
// first line appended after a last line that ends with its newline (the
// rewrite keeps every old line then, as it stands), and his line grown by
// a digit when it is the file's last; each in place under the same rule of
// one piece, fdatasync keeping the new size with the bytes.

// The disk's unit of a whole write, which the raise in place stays within.
inline constexpr off_t kSectorBytes = 512;

// What a reading of the counter file found for one user's raise in place;
// fed every line of the file in order, as the reader gives it.
class CounterScan {
public:
    CounterScan() = default;
    explicit CounterScan(std::string_view key) : key_(key) {}
    // What a hint told of a file of `size` bytes: the user's one line
    // `line` at `offset` (none: no line of his), `whole` as the hint says.
    static CounterScan of_hint(std::string_view key, off_t size, bool whole, off_t offset = -1,
                               std::string_view line = {});
    // `name`: name_field() of the line.
    void see(std::string_view line, std::optional<std::string_view> name);
    // The bytes read.
    off_t size() const noexcept { return end_; }

    // The overwrite that makes the user's line hold `count`, when it gives
    // the rewrite's bytes and stays within one piece of kSectorBytes.
    struct Overwrite {
        off_t offset = 0;
        std::string bytes; // the new ones
        std::string old;   // the ones they replace (fewer when the file grows)
        bool grows = false; // the file's end moves: a new line, or his last line longer
    };
    std::optional<Overwrite> overwrite_for(int count) const;

    // The hint that tells what the scan found, for the file as `id` (its
    // size the bytes read): where the user's one line is, or that he has
    // none (with more than one, where is unknown).
    CounterHint hint(const CounterIdentity &id) const;
    // The same for the file as `id` after the rewrite that set the user's
    // count to `count` (0: his lines went) over the file the scan read:
    // his line stays where it was (no line before it is dropped), a new one
    // is appended, and a forget leaves him none.  Where the rewrite's
    // result is not known that way (or its size is not the one expected),
    // where is unknown.
    CounterHint hint_after_rewrite(const CounterIdentity &id, int count) const;

private:
    std::string key_;
    off_t end_ = 0;
    int own_lines_ = 0;
    off_t own_at_ = 0;
    std::string own_;       // the user's line
    bool junk_ = false;     // a line without a separator, which the rewrite drops
    bool long_ = false;     // a line over the limit
    bool torn_end_ = false; // the file does not end with a newline
    bool whole() const noexcept { return !junk_ && !long_ && !torn_end_; }
};

// Makes the counter file held as `fd`, whose bytes are still those that
// `scan` read, hold `count` for the user by an overwrite in place, when the
// scan allows one and the file has the store's mode (which the rewrite
// would set).  `failed`: logged, the old digits put back.  `seen`: the
// file's fstat since the scan, when the caller has one.
enum class InPlace : uint8_t { not_taken, done, failed };
InPlace raise_in_place(int fd, const CounterScan &scan, int count, const struct stat *seen = nullptr);

} // namespace orvex::store

#endif
