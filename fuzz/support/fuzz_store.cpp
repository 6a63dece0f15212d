// fuzz_store.cpp - the sandboxed store files and the model of its lines.
#include "fuzz_store.h"

#include "orvex-ui-util.h"
#include "sandbox.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::fuzz {

// An empty string from sandbox::enter() means success; any other text is the reason for the
// failure and ends the process.
void enter_sandbox()
{
    std::string why = orvex::sandbox::enter();
    if (!why.empty()) {
        std::fprintf(stderr, "fuzz: cannot make the sandbox: %s\n", why.c_str());
        std::exit(1);
    }
}

// Results of unlink() are ignored because a file that is already absent is the wanted state. The
// temporary files go too, so a leftover from one input is not blamed on the next.
void clear_store()
{
    for (const char *path : {kLocks, kAttempts, kLocksTemp, kAttemptsTemp})
        ::unlink(path);
}

void write_file(const char *path, std::string_view content)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path);
        std::abort();
    }
    const char *p = content.data();
    size_t left = content.size();
    // write() may take only part of the buffer, so the loop goes on from where it stopped. Empty
    // content skips it and still leaves an existing, empty file.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            std::perror(path);
            std::abort();
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

// A file that cannot be opened gives nullopt, an empty one gives an empty string; callers rely on
// the difference to report "<missing>".
std::optional<std::string> read_file(const char *path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[16384];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

bool exists(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

std::string escaped(std::string_view bytes)
{
    std::string out;
    // The unsigned type keeps bytes from 128 up positive, so 0xff prints as \xff without sign
    // extension and fits buf.
    for (unsigned char c : bytes) {
        // Doubling the backslash keeps a literal \n in the data distinct from a newline.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c >= 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void fail(const char *what, std::string_view input, std::string_view expected, std::string_view got)
{
    std::fprintf(stderr, "\n==== fuzz check failed: %s\n  input:    \"%s\"\n  expected: \"%s\"\n  got:      \"%s\"\n",
                 what, escaped(input).c_str(), escaped(expected).c_str(), escaped(got).c_str());
    std::abort();
}

// ---- the model ----------------------------------------------------------

std::string key_of(std::string_view user)
{
    std::string key;
    for (size_t i = 0; i < user.size() && i < 127 && user[i] != '\0'; ++i) {
        char buf[8];
        // Each byte becomes its signed decimal value and a blank: "ab" gives "97 98 ", and byte
        // 0xE9 gives "-23 ". The trailing blank belongs to the key.
        std::snprintf(buf, sizeof buf, "%d ", static_cast<int>(static_cast<signed char>(user[i])));
        key += buf;
    }
    return key;
}

std::string decoded(std::string_view key)
{
    // A view need not end in NUL, so the key is copied before it goes to a C function.
    std::string text(key);
    char out[LOGIN_LOCK_USER_MAX];
    login_lock_get_user(out, text.c_str());
    return out;
}

std::vector<std::string_view> reader_pieces(std::string_view content)
{
    // A 612-byte line buffer: at most 611 characters a read, up to and
    // including a newline.
    std::vector<std::string_view> out;
    while (!content.empty()) {
        size_t len = content.find('\n');
        len = len == std::string_view::npos ? content.size() : len + 1;
        // The rest of a longer line becomes a piece of its own: 700 characters without a newline
        // give pieces of 611 and 89.
        if (len > 611)
            len = 611;
        out.push_back(content.substr(0, len));
        content.remove_prefix(len);
    }
    return out;
}

// Unlike reader_pieces, this never splits a long line. Newlines stay in the views, so joining them
// restores the content, which must outlive them.
std::vector<std::string_view> whole_lines(std::string_view content)
{
    std::vector<std::string_view> out;
    while (!content.empty()) {
        size_t len = content.find('\n');
        len = len == std::string_view::npos ? content.size() : len + 1;
        out.push_back(content.substr(0, len));
        content.remove_prefix(len);
    }
    return out;
}

LockFields lock_fields(std::string_view piece)
{
    LockFields f;
    std::string_view *slot[] = {&f.key, &f.lock_time, &f.unlock_time};
    while (f.count < 3) {
        // Runs of bars count as one separator and leading ones are skipped, so "||a||b" gives two
        // fields.
        size_t start = piece.find_first_not_of('|');
        if (start == std::string_view::npos)
            break;
        piece.remove_prefix(start);
        size_t end = std::min(piece.find('|'), piece.size());
        *slot[f.count++] = piece.substr(0, end);
        piece.remove_prefix(end);
    }
    // Only a third field loses its newline; "k|5\n" keeps "5\n" as lock_time, and a lone newline
    // counts as one field.
    if (f.count == 3)
        f.unlock_time = f.unlock_time.substr(0, f.unlock_time.find('\n'));
    return f;
}

std::optional<int32_t> time_value(std::string_view field)
{
    std::string text(field);
    const char *p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const char *digits = (*p == '+' || *p == '-') ? p + 1 : p;
    // strtoll() returns 0 when it finds no digits, so this test tells "-" or an empty field from a
    // real zero.
    if (*digits < '0' || *digits > '9')
        return std::nullopt;
    errno = 0;
    long long v = std::strtoll(p, nullptr, 10);
    // Values are clamped, not wrapped: "3000000000" gives 2147483647. Text after the digits is
    // ignored.
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

std::optional<std::string_view> name_field(std::string_view line)
{
    size_t bar = line.find('|');
    // No bar means no name, whereas "|x" has an empty name, which equals the key of an empty user.
    if (bar == std::string_view::npos)
        return std::nullopt;
    return line.substr(0, bar);
}

std::string after_removal(std::string_view content, std::string_view key, bool *removed)
{
    std::string out;
    bool any = false;
    for (std::string_view line : whole_lines(content)) {
        auto name = name_field(line);
        if (!name)
            continue;
        if (*name == key) {
            any = true;
            continue;
        }
        out.append(line);
    }
    if (removed)
        *removed = any;
    // Lines without a bar vanish only if some line matched. With key "97 ", "junk\n97 |1\n98 |2\n"
    // becomes "98 |2\n"; with key "99 " it comes back unchanged.
    return any ? out : std::string(content);
}

} // namespace orvex::fuzz
