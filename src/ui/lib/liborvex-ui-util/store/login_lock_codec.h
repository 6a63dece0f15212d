// login_lock_codec.h - the line format of the lock-out store: the key that
// stands for a user, the lock lines of /var/db/login-locks and the counter
// lines of /var/db/login-attempts, built, parsed and matched here only.
//
//   lock line      KEY|LOCK_TIME|UNLOCK_TIME\n   (times in seconds, decimal)
//   counter line   KEY|COUNT\n
//   failure line   KEY|TIME|SERVICE|HOST|TTY\n  (a user's records file)
//   attempt line   KEY|TIME|+PID.SEQ\n        (begun; '-' ended, '~' given up)
//   hint line      KEY|=DEV|INO|SIZE|MTIME|CTIME|WHERE|FORM|CHECK\n
//                  (the first line of a records file, of fixed width)
//
// KEY is encode_user() of the name.  The codec does no I/O and includes
// nothing of the store: the store's mechanism and its operations use it.
#ifndef ORVEX_UI_UTIL_LOGIN_LOCK_CODEC_H
#define ORVEX_UI_UTIL_LOGIN_LOCK_CODEC_H

#include "byte_bits.h"
#include "orvex-ui-util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::store {

// The field separator of every store line.
inline constexpr char kSeparator = '|';
// The longest line of the lock file and of the counter file, newline
// included (a records file's failure line may be longer: kFailureLineMax).
inline constexpr size_t kLineMax = 611;
// The decoder reads at most this many characters of an encoded name.
inline constexpr size_t kDecodeMax = 511;

// Whether `line` fits the line limit of the store.  Lines that do not are
// refused rather than written cut.
inline bool fits_line(std::string_view line) noexcept { return line.size() <= kLineMax; }

// ---- keys ---------------------------------------------------------------

// The bytes of a name that its key holds: two names that agree in these
// share one count and one lock, and a name that fills them may have been
// longer.
inline constexpr size_t kKeyNameBytes = 127;

// The store key of `user`: the first kKeyNameBytes bytes, each as its
// signed decimal value followed by a blank.
std::string encode_user(const char *user);
// Appends the bytes that `encoded` (at most its first 511 characters)
// stands for to `out`.
void decode_user(std::string_view encoded, std::string &out);
// Copies `name` into a record's 65-byte user field, cut to 64 bytes.
void copy_user(char (&dst)[65], std::string_view name) noexcept;

// The name field of a line for the rewriting operations: the text before
// the first separator, or nothing when the line has none (such a line is
// outside the format, and a rewrite drops it).
std::optional<std::string_view> name_field(std::string_view line) noexcept;

// ---- lock lines ---------------------------------------------------------

// The lock line of `key` with the two times as the caller wrote them.
std::string lock_line(std::string_view key, std::string_view lock_time, std::string_view unlock_time);

// A lock line split into its fields the way strtok() splits at "|": runs of
// separators count as one and no field is empty.  Field 3 is cut at its
// first newline; whatever follows a third separator is ignored.
struct LockFields {
    std::string_view key, lock_time, unlock_time;
    int count = 0; // how many of the three fields the line has
};
LockFields split_lock_line(std::string_view line) noexcept;

// Whether field 1 of a line can be `key`: after any leading separators the
// line must begin with the key and a separator.  Cheaper than splitting,
// so a lookup splits only the lines that pass; inline, since a lookup asks
// it of every line.
class MayMatch {
public:
    explicit MayMatch(std::string_view key) noexcept : key_(key)
    {
        if (key.size() >= 8)
            std::memcpy(&tail_, key.data() + key.size() - 8, 8);
    }

    bool operator()(std::string_view line) const noexcept
    {
        const size_t k = key_.size();
        size_t lead = 0;
        while (lead < line.size() && line[lead] == kSeparator)
            ++lead;
        if (line.size() <= lead + k || line[lead + k] != kSeparator)
            return false;
        // Keys of one store mostly differ in their last bytes: those are
        // compared first, eight at once.
        const char *at = line.data() + lead;
        if (k >= 8) {
            uint64_t theirs;
            std::memcpy(&theirs, at + k - 8, 8);
            if (theirs != tail_)
                return false;
        }
        return std::memcmp(at, key_.data(), k) == 0;
    }

private:
    std::string_view key_;
    uint64_t tail_ = 0; // the key's last eight bytes
};

// ---- times --------------------------------------------------------------
//
// A lock line holds its two times as the signed 32-bit values that "%d"
// writes, and the lock record as int32_t.  Such a value is read as the
// moment nearest to the present whose low 32 bits it holds (serial-number
// arithmetic): exact while the moment lies less than 2^31 seconds (about
// 68 years) from the present, on either side of 2038-01-19T03:14:08Z,
// where the signed values wrap.  Every comparison, every time left and
// every date shown is worked out on that 64-bit moment.
//
// One value is not a moment: the unlock time 2147483647 (INT32_MAX) is a
// lock without end, as the store has always written one.  A real lock
// whose end falls on a moment with those low bits is written one second
// later, so that no lock's time is taken for it.

// The unlock time of a lock without end.
inline constexpr int32_t kNoEnd = LOGIN_LOCK_NO_END;
// The longest lock with an end, in minutes: its unlock time, read at any
// moment while it is in force, is its own (less than 2^31 seconds ahead).
// A longer one has no end.
inline constexpr int32_t kLongestMinutes = (INT32_MAX - 1) / 60;
// How far back a lock of negative length ends at most: the line then
// reads as past for the next 2^31 - 2^30 seconds (34 years).
inline constexpr int64_t kFurthestBack = INT64_C(1) << 30;

// The moment that the stored time `stored` stands for at `present`: the
// one nearest to `present` with the same low 32 bits (exactly 2^31 away:
// the past one).  The store's one conversion of a 32-bit time.
constexpr int64_t moment_of(int32_t stored, int64_t present) noexcept
{
    const auto ahead = static_cast<int32_t>(static_cast<uint32_t>(stored) - static_cast<uint32_t>(present));
    return present + ahead;
}

// Whether a lock whose stored unlock time is `unlock` is in force at
// `present`: it has no end, or its end is not before the present.
constexpr bool lock_in_force(int32_t unlock, int64_t present) noexcept
{
    return unlock == kNoEnd || moment_of(unlock, present) >= present;
}

// The stored unlock time of a lock made at `now` for `minutes`: its end's
// low 32 bits, one second later when they would read as no end; kNoEnd
// for more than kLongestMinutes; at most kFurthestBack before `now` for a
// negative length.
int32_t unlock_time_for(int64_t now, int32_t minutes) noexcept;

// Reads a time field like "%zd": optional white space and sign, then
// digits.  Empty when no digit follows; values beyond the 32-bit range
// saturate.
std::optional<int32_t> parse_time(std::string_view field) noexcept;

// Fills the record's times from a lock line's fields the way the lookups
// do: field by field, stopping at the first that is missing or not a
// number.  True when both times were read.
bool read_times(const LockFields &f, login_lock_record &record) noexcept;

// Whether a lock line's fields make a lock in force at `now`: both times
// are numbers (as read_times() reads them) and lock_in_force() of the
// unlock time.  The lock time's value is not worked out.
bool in_force(const LockFields &f, int64_t now) noexcept;

// Whether a lock line, as the reader gives it, is a lock in force at a
// time: in_force() of split_lock_line(), told on the usual line (a key,
// then a number and a time between single separators, within 64
// characters) from where its separators lie, without splitting it.
// `line` must be followed by 64 readable bytes, as the reader's lines are.
class InForce {
public:
    explicit InForce(int64_t now) noexcept;
    bool operator()(std::string_view line) const noexcept
    {
        const size_t n = line.size();
        if (n == 0 || n > 64)
            return slow(line);
        const uint64_t bars = orvex::byte_bits(line.data(), kSeparator) & (~uint64_t{0} >> (64 - n));
        const uint64_t second = bars & (bars - 1);
        if (second == 0)
            return slow(line);
        const size_t a = static_cast<size_t>(__builtin_ctzll(bars));
        const size_t b = static_cast<size_t>(__builtin_ctzll(second));
        const char *p = line.data();
        // A leading separator, two in a row, or a lock time that does not
        // begin with a digit: split as strtok() splits.
        if (a == 0 || b == a + 1 || p[a + 1] < '0' || p[a + 1] > '9' || (b + 1 < n && p[b + 1] == kSeparator))
            return slow(line);
        const uint64_t third = second & (second - 1);
        size_t end = third ? static_cast<size_t>(__builtin_ctzll(third)) : n;
        if (p[end - 1] == '\n')
            --end;
        const char *t = p + b + 1;
        const size_t len = end - b - 1;
        const size_t negative = len == 11 && *t == '-' ? 1 : 0;
        uint64_t high;
        if (len == 10 && ten_digits_) {
            // Before 2038, on a clock of ten digits, a time of ten digits is
            // the moment it writes (or, beyond 32 bits, no end), so it is
            // in force when its text is not below the present's.
            std::memcpy(&high, t, 8);
            const char d9 = t[8], d10 = t[9];
            if (digits(high) && d9 >= '0' && d9 <= '9' && d10 >= '0' && d10 <= '9') {
                high = __builtin_bswap64(high);
                if (high != high_)
                    return high > high_;
                const unsigned low = static_cast<unsigned>(static_cast<unsigned char>(d9)) << 8 |
                                     static_cast<unsigned char>(d10);
                return low >= low_;
            }
        }
        if (len == 10 + negative) {
            // The usual time, ten digits (and a sign past 2038): read eight
            // at once.
            std::memcpy(&high, t + negative, 8);
            const char d9 = t[negative + 8], d10 = t[negative + 9];
            if (digits(high) && d9 >= '0' && d9 <= '9' && d10 >= '0' && d10 <= '9') {
                const int64_t v = int64_t{eight_digits(high)} * 100 + (d9 - '0') * 10 + (d10 - '0');
                return lock_in_force(negative ? static_cast<int32_t>(std::max<int64_t>(-v, INT32_MIN))
                                              : static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)),
                                     now_);
            }
        }
        const std::optional<int32_t> unlock = parse_time(std::string_view(t, len));
        return unlock && lock_in_force(*unlock, now_);
    }

private:
    bool slow(std::string_view line) const noexcept { return in_force(split_lock_line(line), now_); }

    // Whether each of the eight bytes of `v` is a decimal digit: 0x30 to
    // 0x39, whose high half stays 3 when 6 is added to the low one.
    static bool digits(uint64_t v) noexcept
    {
        constexpr uint64_t ones = 0x0101010101010101;
        return (v & ones * 0xf0) == ones * 0x30 && ((v + ones * 0x06) & ones * 0xf0) == ones * 0x30;
    }
    // The number that eight digits, loaded from memory as `v` (the first
    // in the lowest byte), write.
    static uint32_t eight_digits(uint64_t v) noexcept
    {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first digit is the lowest byte");
        v -= 0x3030303030303030;
        v = v * 10 + (v >> 8); // pairs of digits
        constexpr uint64_t mask = 0x000000ff000000ff;
        v = ((v & mask) * (100 + (UINT64_C(1000000) << 32)) + ((v >> 16) & mask) * (1 + (UINT64_C(10000) << 32))) >> 32;
        return static_cast<uint32_t>(v);
    }

    int64_t now_;
    bool ten_digits_ = false; // whether `now` has ten digits and lies before 2038
    uint64_t high_ = 0;       // its first eight digits, the first the highest byte
    unsigned low_ = 0;        // and the last two, the first the higher byte
};

// ---- counter lines ------------------------------------------------------

// The counter line of `key` with `count`.
std::string counter_line(std::string_view key, int count);

// The count of a counter line whose name field is `name` (name_field() of
// the same line), read as strtol() in base 0 reads it; the number must be
// followed by nothing but the end of the line.
std::optional<long> parse_count(std::string_view line, std::string_view name);

// ---- failure lines ------------------------------------------------------

// A failure line records one failed login: its time (seconds since the
// epoch, decimal, with a sign when negative), the service, the remote host
// and the terminal.  The three texts come from whoever runs the login (a
// remote host's name is the client's to choose), so none of their bytes
// reaches the file as it is unless it is a printable ASCII character other
// than '%' and '|': every other byte (controls, newlines, blanks, bytes of
// 128 and above) is written as '%' and two upper-case hexadecimal digits.
// No text can then end a field or a line, or reach an operator's terminal
// raw.  Each text keeps its first kFailureTextMax bytes; an empty text is
// an empty field.
inline constexpr size_t kFailureTextMax = 64;
// The longest failure line, newline included: the longest key, a time of
// 20 characters and three texts of which every byte is escaped.
inline constexpr size_t kFailureLineMax = 635 + 1 + 20 + 3 * (1 + 3 * kFailureTextMax) + 1;

// `text` as a failure line holds it: cut to kFailureTextMax bytes, escaped.
std::string escape_failure_text(std::string_view text);
// The bytes an escaped field stands for; nothing when it is not one that
// escape_failure_text() writes (a byte that should have been escaped, a
// '%' without two hexadecimal digits, more than kFailureTextMax bytes).
std::optional<std::string> unescape_failure_text(std::string_view field);

// The failure line of `key` at `time` with the three texts.
std::string failure_line(std::string_view key, int64_t time, std::string_view service, std::string_view host,
                         std::string_view tty);

struct FailureFields {
    std::string_view key;
    int64_t time = 0;
    std::string service, host, tty;
};
// A failure line read back; nothing when it is not whole (five fields, its
// newline at the end) or a field is not as failure_line() writes it.
std::optional<FailureFields> parse_failure_line(std::string_view line);

// ---- attempt lines --------------------------------------------------------

// An attempt line says what became of one login attempt in flight, named
// by the process that makes it and that process's sequence number, with
// the time it began: '+' it began (its password is being asked for), '-'
// it ended (as a failure, whose record follows it, or a success), '~' it
// was given up at the prompt (the handle ended without an answer).
enum class AttemptMark : char { begun = '+', ended = '-', given_up = '~' };
struct AttemptFields {
    int64_t time = 0;
    AttemptMark mark = AttemptMark::begun;
    int64_t pid = 0;
    uint64_t seq = 0;
};
std::string attempt_line(std::string_view key, const AttemptFields &a);
// An attempt line of `key` read back; nothing when it is not whole or not
// of `key`.
std::optional<AttemptFields> parse_attempt_line(std::string_view line, std::string_view key);

// ---- hint lines -----------------------------------------------------------

// A hint line, the first line of a user's records file, tells a login where
// the user's line of the counter file was when the counter file was last
// seen as `id` (each field as fstat gave it, the times in nanoseconds):
// at `offset`, or nowhere; and whether every line of the counter file was
// then one that its rewrite keeps as it stands (the raise in place needs
// that).  Its width is fixed for a key (every number written in full), so
// that a new hint is written over the old one in place, and it ends with a
// check of the bytes before it, so that a hint torn by a power cut is no
// hint.  It is neither a failure line nor an attempt line: no reader of the
// records takes it for one.
struct CounterIdentity {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const CounterIdentity &) const = default;
};
enum class HintWhere : char { none = 'N', at = '@', unknown = '?' };
struct CounterHint {
    CounterIdentity id;
    HintWhere where = HintWhere::unknown;
    int64_t offset = 0; // at: where the user's one line begins
    bool whole = false; // every line as the rewrite keeps it
    bool operator==(const CounterHint &) const = default;
};
std::string hint_line(std::string_view key, const CounterHint &hint);
// The hint of `key` that `line` holds; nothing when it is not one, whole,
// of `key`, with its check right.
std::optional<CounterHint> parse_hint_line(std::string_view line, std::string_view key);
// The width of a hint line of `key`.
size_t hint_width(std::string_view key);

} // namespace orvex::store

#endif
