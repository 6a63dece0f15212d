// records.h - the failure records of the lock-out store: one small file per
// account in the root-only folder /var/db/login-failures.d, so that a login
// reads and writes its own user's records and nobody else's.
//
// A user's file holds his failure records (the codec's failure lines) and
// the attempt lines of his logins in flight (login_lock_codec.h), appended
// in place, and, first, a hint of where his line of the counter file is
// (the codec's hint line), which no reader of the records takes for a
// record and which is written over in place, never synced on its own.  The files have no lock of their own: the counter file's lock
// guards every one of them (a user's records are only ever read or written
// while the counter file is held), so the lock order stays lock file,
// counter file, records, and a file may be replaced by a rename.
//
// A power cut may leave an appended line torn or lost, or a replaced file
// empty or old: every line is checked whole (a torn or malformed one is
// left out of every answer, and the next append starts a new line after
// it), and a lost record only keeps its failure counted (the counter holds
// the count; a record lets it age), which is never in an attacker's favour.
// The folder and each file get the checks of every store file: a symbolic
// link is never followed, another user's file, a file with a second name,
// anything but a regular file is refused, and the folder must be a folder
// of root (or the effective user) that nobody else may write to.
#ifndef ORVEX_UI_UTIL_STORE_RECORDS_H
#define ORVEX_UI_UTIL_STORE_RECORDS_H

#include "login_lock_codec.h"
#include "store.h"
#include "unique_fd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::store::records {

inline constexpr const char *kFolder = kRecordsFolder;
// Where a migration builds the folder before it takes the folder's name.
inline constexpr char kFolderTemp[] = "/var/db/login-failures.d+";
inline constexpr mode_t kFolderMode = 0700;

// The name of the records file of the user whose name `user` is (its first
// 127 bytes, as the key has them): two lower-case hexadecimal digits a byte,
// so that no name can reach outside the folder or hide in it.
std::string file_name(const char *user);
// The user whose file `name` is, or nothing when it is no records file.
std::optional<std::string> user_of(std::string_view name);

// Makes the folder usable: checks it, and when it is missing and `create`,
// makes it (mode 0700, with its name synced), taking the records of the
// old single records file (/var/db/login-failures) into it first, once.
// The caller holds the counter file.  A refusal is logged once a call.
struct FolderAnswer {
    Opened state = Opened::unreadable; // usable, missing (and not to be made), refused, unreadable
    std::string why;
    int error = 0;
};
FolderAnswer open_folder(bool create);

// One user's records, as read from his file while the counter file is held.
struct Own {
    std::string key;  // the user's key
    std::string path; // his file
    UniqueFd fd;      // his file, open for reading and writing; none when missing
    std::string content;
    struct Record {
        std::string_view line;
        int64_t time;
    };
    std::vector<Record> failures; // whole records, oldest first
    struct Attempt {
        AttemptFields begun;
        bool ended = false;
        bool given_up = false; // so marked, or its process has gone
        // The attempt begun at `time` by process `pid`, as its `seq`th.
        bool is(int64_t pid, uint64_t seq, int64_t time) const noexcept
        {
            return begun.pid == pid && begun.seq == seq && begun.time == time;
        }
        // Given up and as old as `interval` at `now`: it has aged out as a
        // failure does (one in flight never does).
        bool aged(int64_t now, int64_t interval) const noexcept
        {
            return given_up && interval > 0 && now - begun.time >= interval;
        }
    };
    std::vector<Attempt> attempts; // begun, in the order they began
    // Attempts begun and not ended: in flight, or given up at the prompt.
    size_t open_attempts(int64_t now, int64_t interval) const;

    // The hint at the head of the file, when it holds a whole one of his.
    std::optional<CounterHint> hint;
    // The bytes at the head of the file that a hint of his takes (a hint
    // line of the width of his, whole or not): 0 when the file begins
    // with something else.
    size_t head = 0;
    // The hint line that a new content of the file begins with: the one
    // read, or the one put_hint() left for it.
    std::string hint_line;
    // The file without its hint.
    std::string_view body() const { return std::string_view(content).substr(head); }
    // Whether the file holds `hint_line` and then `body` (nothing to write).
    bool holds(std::string_view body) const;
};
struct OwnAnswer {
    Opened state = Opened::unreadable;
    std::string why;
    int error = 0;
};
// Opens and reads the records of `user`, whose key is `key` (the folder is usable): `create`
// makes his file when he has none.
OwnAnswer read_own(const char *user, std::string_view key, bool create, Own &own);

// Appends `text` (whole lines) to the user's file; a torn last line gets
// its newline first.  `sync`: the lines are on disk before it returns.
bool append(Own &own, std::string_view text, bool sync);
// Makes the user's file hold its hint line and `content` (lines without a
// hint): cut in place when that is what the file begins with and nothing
// need be durable, else replaced by a new file under its name (a power cut
// leaves the old content or the new, never blocks of both).  `durable`:
// none, the new content on disk before it takes the name, or that and the
// name too (before a count that dropped records stood behind may be
// lowered).
enum class Durable : uint8_t { none, content, all };
bool replace(Own &own, std::string_view content, Durable durable);
// Makes `hint` the user's hint: written over the one at the head of his
// file (or into an empty file) in place and unsynced, else left in
// `hint_line` for the next replace(); true when it is in the file.  A
// failure to write it is no failure of the call: a hint cut short is no
// hint, and the one left names a counter file that is no more.
bool put_hint(Own &own, const CounterHint &hint);
// The lines of `own` that a good login keeps: the attempts in flight
// (begun, not ended, not given up) other than `ending`.
std::string in_flight_lines(const Own &own, const AttemptFields *ending);
// The lines of the attempts of `own` that still count, when his file is
// made anew for another reason: those in flight, and those given up (marked
// so) that have not aged out (with `interval` above 0, as old as it at
// `now`); never `ending`.
std::string open_lines(const Own &own, const AttemptFields *ending, int64_t now, int64_t interval);

// Every user's records, for an operator's view: user -> whole records.
struct AllAnswer {
    bool can_tell = false;
    std::string why;
    std::vector<std::pair<std::string, std::vector<Failure>>> users; // by key
};
AllAnswer read_all();

// Forgets the failure records (and the attempts that are over) of each
// user whose key `drop` picks; attempts in flight stay.  The caller holds
// the counter file.
RemoveAnswer forget_keys(const std::function<bool(std::string_view key)> &drop);
// The same for one user: his file alone is read.
RemoveAnswer forget_user(const char *user);

} // namespace orvex::store::records

#endif
