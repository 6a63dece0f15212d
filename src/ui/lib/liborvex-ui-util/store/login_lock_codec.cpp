// login_lock_codec.cpp - the store's line format: the key of a user name
// and its inverse, lock lines, counter lines, and the lines of a records
// file (failures, attempts, the counter hint).
//
// The key writes each of the name's first 127 bytes as its signed decimal
// value and a blank ("%d "), so it never holds "|" or a newline and can be
// compared byte for byte.
#include "login_lock_codec.h"

#include <algorithm>
#include <charconv>
#include <cassert>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace orvex::store {

// Only the first kKeyNameBytes bytes count, so names that differ only beyond them share a key.
// `user` must not be null. "ab" gives "97 98 ", and a byte of 0xC3 gives "-61 ".
std::string encode_user(const char *user)
{
    size_t n = strnlen(user, kKeyNameBytes);
    std::string out;
    out.reserve(n * 4);
    for (size_t i = 0; i < n; ++i) {
        // The cast to signed char keeps the key the same on platforms where plain char is
        // unsigned. Keys already in the files would not match otherwise.
        int v = static_cast<signed char>(user[i]);
        if (v < 0) {
            out += '-';
            v = -v;
        }
        if (v >= 100)
            out += static_cast<char>('0' + v / 100);
        // The tests look at the whole value, not the digit, so an inner zero is kept: 105 gives
        // '1', '0', '5'.
        if (v >= 10)
            out += static_cast<char>('0' + v / 10 % 10);
        out += static_cast<char>('0' + v % 10);
        out += ' ';
    }
    return out;
}

// Appends to `out` without clearing it, so a caller that reuses a string clears it first, as
// walk_locks() does. Undoes encode_user(), but also accepts tokens that encode_user() never
// writes.
void decode_user(std::string_view encoded, std::string &out)
{
    size_t len = std::min(encoded.size(), kDecodeMax);
    len = strnlen(encoded.data(), len); // a NUL ends the text
    const char *p = encoded.data(), *const end = p + len;
    // Only the blank separates; a token is read as strtol() reads it, so
    // leading white space and a sign are allowed and reading stops at the
    // first non-digit.  The usual token, an optional minus and one to three
    // digits, is read here; any other goes through strtol() itself.
    while (p < end) {
        while (p < end && *p == ' ')
            ++p;
        if (p == end)
            break;
        const char *t = p;
        while (p < end && *p != ' ')
            ++p;
        const char *q = t;
        bool negative = *q == '-';
        q += negative;
        long value = 0;
        int digits = 0;
        // Stops after a fourth digit, which is enough to tell that the token is not the usual form
        // and to leave it to strtol().
        while (q < p && digits < 4 && *q >= '0' && *q <= '9') {
            value = value * 10 + (*q++ - '0');
            ++digits;
        }
        // No digit (a lone "-", a "+5", a leading tab), four digits, or something behind the
        // digits: strtol() decides the value, which is 0 when it finds no number.
        if (digits == 0 || digits == 4 || q != p) {
            // The text was cut to kDecodeMax bytes above, so the longest possible token and its
            // NUL just fit.
            char work[kDecodeMax + 1];
            std::memcpy(work, t, static_cast<size_t>(p - t));
            work[p - t] = '\0';
            value = std::strtol(work, nullptr, 10);
        } else if (negative) {
            value = -value;
        }
        // Keeps the low eight bits, which turns the signed value back into its byte: -61 becomes
        // 195 (0xC3). A value that comes to 0 adds nothing, so the name never gets a NUL inside
        // it.
        auto byte = static_cast<unsigned char>(value);
        if (byte != 0)
            out += static_cast<char>(byte);
    }
}

// Cuts the name to 64 bytes, or at its first NUL if that comes sooner, and always ends it with a
// NUL. Bytes of `dst` behind that NUL keep their old content.
void copy_user(char (&dst)[65], std::string_view name) noexcept
{
    size_t n = std::min(name.size(), sizeof dst - 1);
    n = strnlen(name.data(), n);
    std::memcpy(dst, name.data(), n);
    dst[n] = '\0';
}

// The name without its separator. It is empty, not absent, for a line that begins with the
// separator; none means that the line has no separator at all.
std::optional<std::string_view> name_field(std::string_view line) noexcept
{
    size_t sep = line.find(kSeparator);
    if (sep == std::string_view::npos)
        return std::nullopt;
    return line.substr(0, sep);
}

// ---- lock lines ---------------------------------------------------------

std::string lock_line(std::string_view key, std::string_view lock_time, std::string_view unlock_time)
{
    std::string line(key);
    line.append(1, kSeparator).append(lock_time).append(1, kSeparator).append(unlock_time).append("\n");
    return line;
}

// Splits as strtok() would: a run of separators counts as one, so no field is empty at this point
// and "97 ||5|9\n" gives "97 ", "5" and "9". Anything behind a third separator run stays out. The
// fields are views into `line`, which must outlive them.
LockFields split_lock_line(std::string_view line) noexcept
{
    LockFields f;
    std::string_view *slot[] = {&f.key, &f.lock_time, &f.unlock_time};
    size_t i = 0;
    while (f.count < 3) {
        while (i < line.size() && line[i] == kSeparator)
            ++i;
        if (i == line.size())
            break;
        size_t end = line.find(kSeparator, i);
        if (end == std::string_view::npos)
            end = line.size();
        *slot[f.count++] = line.substr(i, end - i);
        i = end;
    }
    // Only a third field loses its newline. In a shorter line it stays in the last field, where
    // parse_time() stops at it anyway. The cut can leave the third field empty, which parse_time()
    // then refuses.
    if (f.count == 3) {
        size_t nl = f.unlock_time.find('\n');
        if (nl != std::string_view::npos)
            f.unlock_time = f.unlock_time.substr(0, nl);
    }
    return f;
}

namespace {

// Where the digits of a time field begin: after optional white space and
// sign.  `negative` tells the sign.  The field's size when no digit comes.
size_t digits_start(std::string_view field, bool &negative) noexcept
{
    size_t i = 0;
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < field.size() && space(field[i]))
        ++i;
    negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    // A sign must be followed directly by a digit: "- 5" holds no number.
    if (i == field.size() || field[i] < '0' || field[i] > '9')
        return field.size();
    return i;
}

} // namespace

// Reads a leading number and ignores what follows it, so "12x" is 12. None only when no digit
// comes; a number outside 32 bits becomes the nearest limit instead of failing.
std::optional<int32_t> parse_time(std::string_view field) noexcept
{
    bool negative = false;
    size_t i = digits_start(field, negative);
    if (i == field.size())
        return std::nullopt;
    // Digits stop being added once the value is past 2^40. By then it is far outside 32 bits, so
    // the clamp below gives the same result, and a field of any length cannot overflow the 64-bit
    // value.
    int64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        if (value <= INT64_C(1) << 40)
            value = value * 10 + (field[i] - '0');
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Fills the record as it goes: with a good lock time and a missing or bad unlock time it returns
// false but has already changed ll_lock_time. Both times are valid only after true.
bool read_times(const LockFields &f, login_lock_record &record) noexcept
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

// Agrees with read_times() on which lines are complete, but fills no record.
bool in_force(const LockFields &f, int64_t now) noexcept
{
    if (f.count < 3)
        return false;
    // The lock time's value plays no part here; it only has to be a number, since read_times()
    // would refuse the line otherwise.
    bool negative = false;
    if (digits_start(f.lock_time, negative) == f.lock_time.size())
        return false; // no number: not a lock
    auto unlock = parse_time(f.unlock_time);
    return unlock && lock_in_force(*unlock, now);
}

// Prepares the present time as packed ASCII digits. Between two numbers of ten digits, byte order
// is numeric order, so such a time can be compared without being converted.
InForce::InForce(int64_t now) noexcept : now_(now)
{
    if (now < 1000000000 || now > INT32_MAX)
        return; // not ten digits, or negative times: read as numbers
    char text[10];
    for (int64_t i = 9, v = now; i >= 0; --i, v /= 10)
        text[i] = static_cast<char>('0' + v % 10);
    // The first digit goes into the highest byte, so comparing the packed integers compares the
    // digits from the left. For 1700000000, high_ holds "17000000" and low_ holds "00", which is
    // 0x3030.
    for (int i = 0; i < 8; ++i)
        high_ = high_ << 8 | static_cast<unsigned char>(text[i]);
    low_ = static_cast<unsigned>(static_cast<unsigned char>(text[8])) << 8 | static_cast<unsigned char>(text[9]);
    ten_digits_ = true;
}

// With now = 1700000000, a lock of 15 minutes that meets neither bound ends at 1700000900.
// Negative minutes give an end in the past, at most kFurthestBack seconds before now.
int32_t unlock_time_for(int64_t now, int32_t minutes) noexcept
{
    if (minutes > kLongestMinutes)
        return kNoEnd;
    // The product is formed in 64 bits, as minutes times 60 can exceed 32. Only the low 32 bits of
    // the end are stored, so a sum that happens to land on kNoEnd must be moved off it below.
    const int64_t end = std::max(now + int64_t{minutes} * 60, now - kFurthestBack);
    const auto stored = static_cast<int32_t>(static_cast<uint32_t>(end));
    // One second more rather than a lock without end.
    return stored == kNoEnd ? INT32_MIN : stored;
}

// ---- counter lines ------------------------------------------------------

std::string counter_line(std::string_view key, int count)
{
    std::string line(key);
    line.append(1, kSeparator).append(std::to_string(count)).append("\n");
    return line;
}

// `name` must be what name_field() gave for this same line, since the count is taken to start one
// byte after it. The assert checks this only in builds that keep asserts.
std::optional<long> parse_count(std::string_view line, std::string_view name)
{
    assert(line.size() > name.size() && line[name.size()] == kSeparator);
    // strtol() needs a terminating NUL, which a view does not promise, hence the copy.
    std::string s(line.substr(name.size() + 1));
    char *end = nullptr;
    // Base 0 lets the prefix choose the base: "010" reads as 8 and "0x1F" as 31. A number too
    // large for long comes back as the limit of long, not as none.
    long value = std::strtol(s.c_str(), &end, 0);
    // "5" and "5\n" pass, while "5x" and a field without a number give none.
    if (end == s.c_str() || (*end != '\0' && *end != '\n'))
        return std::nullopt;
    return value;
}

// ---- failure lines ------------------------------------------------------

namespace {

// Upper case only, to match hex_value(), which refuses lower case.
constexpr char kHex[] = "0123456789ABCDEF";

// Whether `c` stands in a failure text as itself.
bool plain_failure_byte(unsigned char c) noexcept { return c > 0x20 && c < 0x7f && c != '%' && c != kSeparator; }

int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is not what the writer writes
}

} // namespace

// The limit applies to the raw bytes, before escaping, so the result can be three times as long.
// "a b|" becomes "a%20b%7C"; neither a separator nor a newline can get through to break the line.
std::string escape_failure_text(std::string_view text)
{
    text = text.substr(0, kFailureTextMax);
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (plain_failure_byte(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Strict inverse of escape_failure_text(): a raw byte that the writer would have escaped, a broken
// escape or a text over the limit refuses the whole field.
std::optional<std::string> unescape_failure_text(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c == '%') {
            // Both digits must lie within the field, so "%4" at its end is refused without reading
            // past it.
            const int hi = i + 2 < field.size() ? hex_value(field[i + 1]) : -1;
            const int lo = hi >= 0 ? hex_value(field[i + 2]) : -1;
            if (lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else if (plain_failure_byte(c)) {
            out += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
        if (out.size() > kFailureTextMax)
            return std::nullopt;
    }
    return out;
}

// An empty text still gets its separator, so the line keeps five fields and parse_failure_line()
// can tell them apart by position.
std::string failure_line(std::string_view key, int64_t time, std::string_view service, std::string_view host,
                         std::string_view tty)
{
    std::string line(key);
    line.append(1, kSeparator).append(std::to_string(time));
    for (std::string_view text : {service, host, tty})
        line.append(1, kSeparator).append(escape_failure_text(text));
    line.append("\n");
    return line;
}

// Unlike split_lock_line(), empty fields count here, so a missing host or tty does not shift the
// others. A line without its newline, such as one cut short, is refused.
std::optional<FailureFields> parse_failure_line(std::string_view line)
{
    if (line.size() > kFailureLineMax || line.empty() || line.back() != '\n')
        return std::nullopt;
    line.remove_suffix(1);
    std::string_view fields[5];
    size_t n = 0;
    for (size_t start = 0;; ++n) {
        const size_t bar = line.find(kSeparator, start);
        if (n == 5)
            return std::nullopt; // a sixth field
        fields[n] = line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    // `n` is the index of the last field, so 4 means exactly five fields.
    if (n != 4 || fields[0].empty())
        return std::nullopt;
    FailureFields f;
    f.key = fields[0];
    const std::string_view t = fields[1];
    const char *const end = t.data() + t.size();
    if (t.empty() || t[0] == '+')
        return std::nullopt;
    // The number must fill the field and fit its type; unlike parse_time(), nothing is clamped and
    // trailing text is refused.
    const auto [at, ec] = std::from_chars(t.data(), end, f.time);
    if (ec != std::errc() || at != end)
        return std::nullopt;
    std::string *out[] = {&f.service, &f.host, &f.tty};
    for (size_t i = 0; i < 3; ++i) {
        std::optional<std::string> text = unescape_failure_text(fields[2 + i]);
        if (!text)
            return std::nullopt;
        *out[i] = std::move(*text);
    }
    return f;
}

// ---- attempt lines --------------------------------------------------------

std::string attempt_line(std::string_view key, const AttemptFields &a)
{
    // Gives, for instance, "97 |1700000000|+4321.7\n" for mark '+', pid 4321 and sequence number
    // 7.
    std::string line(key);
    line += kSeparator;
    line += std::to_string(a.time);
    line += kSeparator;
    line += static_cast<char>(a.mark);
    line += std::to_string(a.pid);
    line += '.';
    line += std::to_string(a.seq);
    line += '\n';
    return line;
}

std::optional<AttemptFields> parse_attempt_line(std::string_view line, std::string_view key)
{
    // KEY|TIME|<mark>PID.SEQ\n, nothing more and nothing less.
    if (line.size() < key.size() + 6 || line.back() != '\n' || line.substr(0, key.size()) != key ||
        line[key.size()] != kSeparator)
        return std::nullopt;
    line.remove_suffix(1);
    line.remove_prefix(key.size() + 1);
    const size_t bar = line.find(kSeparator);
    // Refuses an empty time and makes sure that at least one byte, the mark, follows the
    // separator.
    if (bar == std::string_view::npos || bar == 0 || line[0] == '+' || bar + 1 >= line.size())
        return std::nullopt;
    AttemptFields a;
    const char *p = line.data(), *const end = line.data() + line.size();
    // The range ends at the separator and must be used up, so "17x|" is no time.
    auto [at, ec] = std::from_chars(p, p + bar, a.time);
    if (ec != std::errc() || at != p + bar)
        return std::nullopt;
    p += bar + 1;
    const char mark = *p++;
    if (mark != '+' && mark != '-' && mark != '~')
        return std::nullopt;
    a.mark = static_cast<AttemptMark>(mark);
    if (p == end || *p == '-' || *p == '+')
        return std::nullopt;
    // The pid must end exactly at a dot with something behind it. The test for the end comes
    // before dot[1] is read.
    auto [dot, ec2] = std::from_chars(p, end, a.pid);
    if (ec2 != std::errc() || dot == end || *dot != '.' || dot + 1 == end || dot[1] == '-' || dot[1] == '+')
        return std::nullopt;
    auto [last, ec3] = std::from_chars(dot + 1, end, a.seq);
    // A pid beyond pid_t's range would wrap into another process's, or a
    // process group's (kill(0, 0) asks the caller's own): no attempt's.
    if (ec3 != std::errc() || last != end || a.pid <= 0 || a.pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return a;
}

// ---- hint lines -----------------------------------------------------------

namespace {

// Each number of a hint in full: unsigned as 20 digits, signed as a sign
// and 19 digits, so that the width of a hint depends on its key alone.
constexpr size_t kHintNumber = 20;
// A 64-bit check as hexadecimal digits, four bits each.
constexpr size_t kHintCheck = 16;

uint64_t hint_check(std::string_view bytes) noexcept
{
    // FNV-1a: a torn hint, part old and part new, fails it.
    uint64_t h = UINT64_C(0xcbf29ce484222325);
    // Going through unsigned char gives the same check whether plain char is signed or not; the
    // product wraps modulo 2^64 by design.
    for (unsigned char c : bytes)
        h = (h ^ c) * UINT64_C(0x100000001b3);
    return h;
}

// The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the padded text always
// has the full width.
void put_unsigned(std::string &out, uint64_t v)
{
    char buf[kHintNumber + 1];
    std::snprintf(buf, sizeof buf, "%020ju", static_cast<uintmax_t>(v));
    out.append(buf, kHintNumber);
}

// Writes -5 as "-" and eighteen zeros before the 5. Zero gets a plus sign.
void put_signed(std::string &out, int64_t v)
{
    out += v < 0 ? '-' : '+';
    char buf[kHintNumber];
    // The magnitude of INT64_MIN does not fit int64_t: as unsigned.
    const uint64_t m = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::snprintf(buf, sizeof buf, "%019ju", static_cast<uintmax_t>(m));
    out.append(buf, kHintNumber - 1);
}

// Reads a field of put_unsigned() or put_signed() at the front of `s`,
// with the separator after it.
bool take_unsigned(std::string_view &s, uint64_t &v)
{
    if (s.size() < kHintNumber + 1 || s[kHintNumber] != kSeparator)
        return false;
    for (size_t i = 0; i < kHintNumber; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    // Twenty digits can still exceed 64 bits, as twenty nines do; from_chars() reports that and
    // the field is refused.
    auto [end, ec] = std::from_chars(s.data(), s.data() + kHintNumber, v);
    s.remove_prefix(kHintNumber + 1);
    return ec == std::errc() && end != nullptr;
}

bool take_signed(std::string_view &s, int64_t &v)
{
    if (s.size() < kHintNumber + 1 || (s[0] != '+' && s[0] != '-') || s[kHintNumber] != kSeparator)
        return false;
    uint64_t m = 0;
    for (size_t i = 1; i < kHintNumber; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        m = m * 10 + static_cast<uint64_t>(s[i] - '0'); // 19 digits fit
    }
    const bool negative = s[0] == '-';
    // The negative side reaches one further, so that INT64_MIN, which put_signed() can write, is
    // read back.
    if (m > (negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX}))
        return false;
    v = negative ? static_cast<int64_t>(uint64_t{0} - m) : static_cast<int64_t>(m);
    s.remove_prefix(kHintNumber + 1);
    return true;
}

} // namespace

// The order and widths here are repeated in hint_width() and parse_hint_line(); a change to one
// needs the same change in the others.
std::string hint_line(std::string_view key, const CounterHint &h)
{
    std::string line(key);
    line += kSeparator;
    line += '=';
    put_unsigned(line, h.id.dev);
    line += kSeparator;
    put_unsigned(line, h.id.ino);
    line += kSeparator;
    put_signed(line, h.id.size);
    line += kSeparator;
    put_signed(line, h.id.mtime_ns);
    line += kSeparator;
    put_signed(line, h.id.ctime_ns);
    line += kSeparator;
    line += static_cast<char>(h.where);
    // An offset has meaning only with HintWhere::at; otherwise a zero is written, which keeps the
    // width the same.
    put_signed(line, h.where == HintWhere::at ? h.offset : 0);
    line += kSeparator;
    line += h.whole ? 'w' : '-';
    line += kSeparator;
    char check[kHintCheck + 1];
    // Taken over everything written so far, from the key to the separator before the check, which
    // is the same range that parse_hint_line() hashes.
    std::snprintf(check, sizeof check, "%016jx", static_cast<uintmax_t>(hint_check(line)));
    line.append(check, kHintCheck);
    line += '\n';
    return line;
}

// Comes to the key's length plus 148, so a key of 3 bytes has hints of 151 bytes.
size_t hint_width(std::string_view key)
{
    // KEY|= five numbers and their separators, WHERE and its number,
    // FORM, the check and the newline.
    return key.size() + 2 + 5 * (kHintNumber + 1) + 1 + kHintNumber + 1 + 2 + kHintCheck + 1;
}

std::optional<CounterHint> parse_hint_line(std::string_view line, std::string_view key)
{
    // The exact length is tested first; the fixed indexes and the cut before the check rely on it.
    if (line.size() != hint_width(key) || line.substr(0, key.size()) != key || line[key.size()] != kSeparator ||
        line[key.size() + 1] != '=' || line.back() != '\n')
        return std::nullopt;
    const std::string_view checked = line.substr(0, line.size() - kHintCheck - 1);
    uint64_t check = 0;
    auto [end, ec] = std::from_chars(line.data() + checked.size(), line.data() + line.size() - 1, check, 16);
    // All 16 digits must be read and match before any field is looked at.
    if (ec != std::errc() || end != line.data() + line.size() - 1 || check != hint_check(checked))
        return std::nullopt;
    std::string_view s = checked.substr(key.size() + 2);
    CounterHint h;
    int64_t offset = 0;
    // Each call takes its field and the separator off the front of `s`, so the order must be that
    // of hint_line().
    if (!take_unsigned(s, h.id.dev) || !take_unsigned(s, h.id.ino) || !take_signed(s, h.id.size) ||
        !take_signed(s, h.id.mtime_ns) || !take_signed(s, h.id.ctime_ns) || s.empty())
        return std::nullopt;
    const char where = s[0];
    s.remove_prefix(1);
    // After the offset only the form letter and its separator may remain, hence the size of 2.
    if ((where != 'N' && where != '@' && where != '?') || !take_signed(s, offset) || s.size() != 2 ||
        (s[0] != 'w' && s[0] != '-') || s[1] != kSeparator)
        return std::nullopt;
    h.where = static_cast<HintWhere>(where);
    if (h.where == HintWhere::at && offset < 0)
        return std::nullopt;
    // An offset that came with 'N' or '?' is dropped, so the caller sees 0 whatever the line held.
    h.offset = h.where == HintWhere::at ? offset : 0;
    h.whole = s[0] == 'w';
    return h;
}

} // namespace orvex::store
