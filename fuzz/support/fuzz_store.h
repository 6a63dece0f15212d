// fuzz_store.h - what the fuzz targets of the lock-out store share: the
// sandboxed store files, a plain model of how the store's lines are read
// and rewritten, and the check that stops a run with its evidence.
//
// The model is written from the store's line format, separately from the
// library's code, so that a target can compare what an operation did with
// what the format says it must do:
//  - the readers take a file in pieces of at most 611 characters, each
//    ending after a newline or where the 611th character was read;
//  - the rewrites take whole lines, and a line without "|" does not survive
//    a rewrite;
//  - a lock line's fields are taken as strtok() takes them at "|".
#ifndef ORVEX_FUZZ_STORE_H
#define ORVEX_FUZZ_STORE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::fuzz {

// The fuzz programs' clock (quiet_platform.cpp) stands at this second.
inline constexpr time_t kNow = 1000000000;

inline constexpr char kLocks[] = "/var/db/login-locks";
inline constexpr char kAttempts[] = "/var/db/login-attempts";
inline constexpr char kLocksTemp[] = "/var/db/login-locks+";
inline constexpr char kAttemptsTemp[] = "/var/db/login-attempts+";

// Enters the private mount namespace (from LLVMFuzzerInitialize); a
// program that cannot get one stops, since it must never touch the
// machine's own /var/db.
void enter_sandbox();
// Removes both store files and their temporary files.
void clear_store();
void write_file(const char *path, std::string_view content);
// The file's content, or nothing when it does not exist.
std::optional<std::string> read_file(const char *path);
bool exists(const char *path);

// Stops the run with `what` and the values that show the fault.
[[noreturn]] void fail(const char *what, std::string_view input, std::string_view expected,
                       std::string_view got);
#define FUZZ_CHECK(cond, what, input, expected, got)                                        \
    do {                                                                                    \
        if (!(cond))                                                                        \
            ::orvex::fuzz::fail(what, input, expected, got);                                \
    } while (0)

// ---- the model ----------------------------------------------------------

// The store key of `user`, formatted with printf "%d " per byte.
std::string key_of(std::string_view user);
// The name of the key as the library's decoder gives it.
std::string decoded(std::string_view key);

// The pieces in which the readers take `content`.
std::vector<std::string_view> reader_pieces(std::string_view content);
// The whole lines in which the rewrites take `content`; the last may lack
// its newline.
std::vector<std::string_view> whole_lines(std::string_view content);

struct LockFields {
    std::string_view key, lock_time, unlock_time;
    int count = 0;
};
LockFields lock_fields(std::string_view piece);
// A time field read like "%zd" into a 32-bit value (saturated); nothing
// when no digit can be read.
std::optional<int32_t> time_value(std::string_view field);

// The name field of a line for a rewrite: the text before its first "|".
std::optional<std::string_view> name_field(std::string_view line);
// `content` after the removal of every line of `key`: unchanged when it
// holds none, otherwise rewritten without them and without the lines that
// hold no "|".  `removed` tells whether there were any.
std::string after_removal(std::string_view content, std::string_view key, bool *removed = nullptr);

// Printable form of bytes for a report.
std::string escaped(std::string_view bytes);

} // namespace orvex::fuzz

#endif
