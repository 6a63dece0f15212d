// login_conf.cpp - the login-class database: reading /etc/login.conf,
// resolving a record's inheritance, and looking capabilities up in it.
//
// A record is kept as its list of raw fields (escapes still encoded).
// Inheritance puts the fields of a tc= record in place of the tc= field, so
// that a lookup can simply take the first field that defines a name: that
// is what makes definitions before a tc= win over inherited ones.
#include "platform/login_cap.h"
#include "platform/pwd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kLoginConf = "/etc/login.conf";
constexpr const char *kDefaultClass = "default";
// Inheritance deeper than this is refused, as is a record that expands to
// more fields than any real class has: a loop-free but branching set of
// tc= records could otherwise grow without bound.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxFields = 10000;

struct Record {
    std::vector<std::string> names;
    std::string rest; // the fields after the names field, split only when used
};

// Reads the whole file; empty with errno set when it cannot be read.
std::optional<std::string> read_file(const char *path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Joins continued lines and drops comment and empty lines.  A line goes on
// when it ends in an odd number of backslashes (an even number is a run of
// escaped backslashes).
std::vector<std::string> logical_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (continuing) {
            while (!line.empty() && is_blank(line.front()))
                line.remove_prefix(1);
        } else if (!line.empty() && line.front() == '#') {
            continue;
        }
        size_t backslashes = 0;
        while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\')
            ++backslashes;
        continuing = backslashes % 2 == 1;
        if (continuing)
            line.remove_suffix(1);
        current += line;
        if (continuing)
            continue;
        if (current.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(std::move(current));
        current.clear();
    }
    if (current.find_first_not_of(" \t") != std::string::npos)
        lines.push_back(std::move(current));
    return lines;
}

// Splits at the colons that are not escaped; fields of nothing but blanks
// (what continuation lines leave between two colons) are dropped.
std::vector<std::string> split_fields(std::string_view line)
{
    std::vector<std::string> fields;
    std::string field;
    auto flush = [&] {
        if (field.find_first_not_of(" \t") != std::string::npos)
            fields.push_back(field);
        field.clear();
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            field += c;
            field += line[++i];
        } else if (c == ':') {
            flush();
        } else {
            field += c;
        }
    }
    flush();
    return fields;
}

std::vector<Record> parse_database(std::string_view text)
{
    std::vector<Record> records;
    for (const std::string &line : logical_lines(text)) {
        size_t start = line.find_first_not_of(" \t");
        std::string_view body = std::string_view(line).substr(start);
        // The names field ends at the first colon that is not escaped.
        size_t end = 0;
        while (end < body.size() && body[end] != ':')
            end += body[end] == '\\' && end + 1 < body.size() ? 2 : 1;
        std::vector<std::string> first = split_fields(body.substr(0, end));
        if (first.empty()) {
            // No names: the first field with content names the record.
            std::vector<std::string> fields = split_fields(body);
            if (fields.empty())
                continue;
            first.assign(1, fields.front());
            size_t at = body.find(fields.front());
            end = at == std::string_view::npos ? body.size() : at + fields.front().size();
        }
        Record r;
        std::string_view names = first.front();
        for (size_t from = 0;;) {
            size_t bar = names.find('|', from);
            std::string_view name = names.substr(from, bar == std::string_view::npos ? bar : bar - from);
            if (!name.empty())
                r.names.emplace_back(name);
            if (bar == std::string_view::npos)
                break;
            from = bar + 1;
        }
        r.rest = body.substr(std::min(end + 1, body.size()));
        records.push_back(std::move(r));
    }
    return records;
}

// The first record that carries `name`, or -1.
int find_record(const std::vector<Record> &db, std::string_view name)
{
    for (size_t i = 0; i < db.size(); ++i)
        for (const std::string &n : db[i].names)
            if (n == name)
                return static_cast<int>(i);
    return -1;
}

// Appends record `index`'s fields to `out` with every tc= replaced by the
// fields it names.  `chain` holds the records being expanded, to tell a
// loop.  Returns 0, or an errno value.
int expand(const std::vector<Record> &db, int index, std::vector<int> &chain, std::vector<std::string> &out)
{
    if (chain.size() >= kMaxDepth)
        return ELOOP;
    for (int seen : chain)
        if (seen == index)
            return ELOOP;
    chain.push_back(index);
    for (const std::string &field : split_fields(db[static_cast<size_t>(index)].rest)) {
        if (field.compare(0, 3, "tc=") == 0) {
            int parent = find_record(db, std::string_view(field).substr(3));
            if (parent < 0)
                return ENOENT;
            if (int rc = expand(db, parent, chain, out); rc != 0)
                return rc;
        } else {
            out.push_back(field);
        }
        if (out.size() > kMaxFields)
            return E2BIG;
    }
    chain.pop_back();
    return 0;
}

char *copy_text(std::string_view s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p) {
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
    }
    return p;
}

login_cap_t *make_record(std::string_view klass, const std::vector<std::string> &fields)
{
    std::string joined;
    for (const std::string &f : fields) {
        joined += f;
        joined += ':';
    }
    auto *lc = static_cast<login_cap_t *>(std::calloc(1, sizeof(login_cap_t)));
    if (!lc)
        return nullptr;
    lc->lc_class = copy_text(klass);
    lc->lc_cap = copy_text(joined);
    if (!lc->lc_class || !lc->lc_cap) {
        login_close(lc);
        errno = ENOMEM;
        return nullptr;
    }
    return lc;
}

// Takes the next field off a record's stored fields (joined by ':', escapes
// intact), ending it where split_fields() would.
std::string_view next_field(std::string_view &rest)
{
    size_t end = 0;
    while (end < rest.size() && rest[end] != ':')
        end += rest[end] == '\\' && end + 1 < rest.size() ? 2 : 1;
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    return field;
}

struct Lookup {
    enum { absent, cancelled, found } state = absent;
    std::string_view value; // after the type character
};

// The first field that defines `cap` with the type character `type` ('='
// for a text, '#' for a number, 0 for a boolean) or cancels it ("cap@").
Lookup find_cap(const login_cap_t *lc, std::string_view cap, char type)
{
    if (!lc || !lc->lc_cap || cap.empty())
        return {};
    std::string_view rest = lc->lc_cap;
    while (!rest.empty()) {
        std::string_view field = next_field(rest);
        if (field.substr(0, cap.size()) != cap)
            continue;
        std::string_view tail = field.substr(cap.size());
        if (tail == "@")
            return {Lookup::cancelled, {}};
        if (type == 0 && tail.empty())
            return {Lookup::found, tail};
        if (type != 0 && !tail.empty() && tail.front() == type)
            return {Lookup::found, tail.substr(1)};
    }
    return {};
}

// Decodes the escapes of a text capability.
std::string decode(std::string_view raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '^' && i + 1 < raw.size()) {
            out += static_cast<char>(raw[++i] & 037);
            continue;
        }
        if (c != '\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        c = raw[++i];
        switch (c) {
        case 'E': case 'e': out += '\033'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'c': out += ':'; break;
        default:
            if (c >= '0' && c <= '7') {
                int v = 0;
                for (int n = 0; n < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7'; ++n, ++i)
                    v = v * 8 + (raw[i] - '0');
                --i;
                out += static_cast<char>(v);
            } else {
                out += c; // \\, \^, \: and any other character stand for themselves
            }
        }
    }
    return out;
}

} // namespace

extern "C" login_cap_t *login_getclass(const char *name)
{
    try {
        std::optional<std::string> text = read_file(kLoginConf);
        if (!text)
            return nullptr;
        std::vector<Record> db = parse_database(*text);
        std::string_view klass = name && *name ? name : kDefaultClass;
        int index = find_record(db, klass);
        if (index < 0) {
            klass = kDefaultClass;
            index = find_record(db, klass);
        }
        if (index < 0) {
            errno = ENOENT;
            return nullptr;
        }
        std::vector<int> chain;
        std::vector<std::string> fields;
        if (int rc = expand(db, index, chain, fields); rc != 0) {
            errno = rc;
            return nullptr;
        }
        return make_record(klass, fields);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
}

extern "C" login_cap_t *login_getpwclass(const struct passwd *pwd)
{
    return login_getclass(pwd ? pwd->pw_class : nullptr);
}

extern "C" void login_close(login_cap_t *lc)
{
    if (!lc)
        return;
    std::free(lc->lc_class);
    std::free(lc->lc_cap);
    std::free(lc->lc_style);
    std::free(lc);
}

extern "C" char *login_getcapstr(login_cap_t *lc, const char *cap, const char *def, const char *error)
{
    try {
        if (!lc || !cap)
            return error ? copy_text(error) : nullptr;
        Lookup text = find_cap(lc, cap, '=');
        if (text.state != Lookup::found)
            return def ? copy_text(def) : nullptr;
        return copy_text(decode(text.value));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" long long login_getcapnum(login_cap_t *lc, const char *cap, long long def, long long error)
{
    if (!lc || !cap)
        return error;
    Lookup number = find_cap(lc, cap, '#');
    if (number.state != Lookup::found)
        return def;
    std::string digits(number.value);
    if (digits.empty())
        return error;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(digits.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return error;
    return v;
}

extern "C" int login_getcapbool(login_cap_t *lc, const char *cap, int def)
{
    if (!cap)
        return def;
    Lookup flag = find_cap(lc, cap, 0);
    return flag.state == Lookup::found ? 1 : flag.state == Lookup::cancelled ? 0 : def;
}
