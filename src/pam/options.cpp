// options.cpp - reading the module's arguments and its configuration file.
#include "options.h"

#include "checks.h"
#include "conf_file.h"
#include "store.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace orvex::pam {

namespace {

// A whole unsigned decimal number within [low, high], or nothing: no sign,
// no blank, no trailing text, so "3x", "-1" and "-0" are never taken for a
// number.
std::optional<int64_t> number_in(std::string_view text, int64_t low, int64_t high)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<Mode> mode_named(std::string_view arg)
{
    if (arg == "preauth")
        return Mode::preauth;
    if (arg == "authfail")
        return Mode::authfail;
    if (arg == "authsucc")
        return Mode::authsucc;
    return std::nullopt;
}

// Seconds rounded up to the whole minutes the store counts; 0 and "never"
// mean a lock without end, as with pam_faillock.
std::optional<int32_t> lock_minutes(std::string_view text)
{
    if (text == "never")
        return kForever;
    auto seconds = number_in(text, 0, kMaxSeconds);
    if (!seconds)
        return std::nullopt;
    if (*seconds == 0)
        return kForever;
    return static_cast<int32_t>((*seconds + 59) / 60);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A group name worth looking up: not empty, no blank or control byte.
bool plausible_group(std::string_view name)
{
    if (name.empty() || name.size() > 256)
        return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f || c == ':')
            return false;
    return true;
}

// A path the fleet's options may name: absolute, without a control byte.
bool plausible_path(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.size() > 4096)
        return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// A comma-separated list of https:// (or http://) URLs, each of a host
// and port only.
bool plausible_endpoints(std::string_view list)
{
    if (list.empty() || list.size() > 4096)
        return false;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view one = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (one.rfind("https://", 0) == 0)
            one.remove_prefix(8);
        else if (one.rfind("http://", 0) == 0)
            one.remove_prefix(7);
        else
            return false;
        if (one.empty())
            return false;
        for (unsigned char c : one)
            if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@')
                return false;
    }
    return true;
}

// The fleet's key prefix: "/" and words, no trailing '/', no control byte.
bool plausible_prefix(std::string_view prefix)
{
    if (prefix.size() < 2 || prefix.front() != '/' || prefix.back() == '/' || prefix.size() > 256)
        return false;
    for (unsigned char c : prefix)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

class Parser {
public:
    explicit Parser(bool auth) : auth_(auth) {}

    // One option, `origin` saying where it was met ("" for the line).
    void option(std::string_view arg, const std::string &origin)
    {
        const size_t eq = arg.find('=');
        const bool valued = eq != std::string_view::npos;
        const std::string_view name = trimmed(arg.substr(0, eq));
        const std::string_view value = valued ? trimmed(arg.substr(eq + 1)) : std::string_view{};
        auto bad = [&](const std::string &why) {
            parsed_.problems.push_back("ignoring the option '" + printable(arg) + "'" + origin + ": " + why);
        };
        auto flag = [&](bool &field) {
            if (valued)
                return bad(std::string(name) + " takes no value");
            field = true;
        };
        Options &o = parsed_.options;
        if (!valued) {
            if (auto mode = mode_named(name)) {
                if (!origin.empty())
                    return bad("a mode belongs on the service file's line");
                if (!auth_)
                    return bad("a mode belongs on an auth line");
                if (o.mode != Mode::none)
                    return bad("the line has a mode already");
                o.mode = *mode;
                return;
            }
        }
        if (name == "deny") {
            auto n = number_in(value, 1, INT32_MAX);
            if (!n)
                return bad("deny is a whole number from 1 to 2147483647; it stays " + std::to_string(o.deny));
            o.deny = static_cast<int32_t>(*n);
        } else if (name == "fail_interval") {
            auto n = number_in(value, 1, kMaxSeconds);
            if (!n)
                return bad("fail_interval is a number of seconds from 1 to 2147483647; it stays " +
                           std::to_string(o.fail_interval));
            o.fail_interval = static_cast<int32_t>(*n);
        } else if (name == "unlock_time" || name == "root_unlock_time") {
            auto minutes = lock_minutes(value);
            if (!minutes)
                return bad(std::string(name) + " is a number of seconds from 0 to 2147483647, or never");
            (name == "unlock_time" ? o.unlock_minutes : o.root_unlock_minutes) = *minutes;
        } else if (name == "admin_group") {
            if (!plausible_group(value))
                return bad("admin_group names a group");
            o.admin_group = std::string(value);
        } else if (name == "dir") {
            // The store's folder is the library's; pam_faillock's lines
            // may name it, and only it.
            std::string_view dir = value;
            while (dir.size() > 1 && dir.back() == '/')
                dir.remove_suffix(1);
            if (dir != store::kStoreDir)
                return bad(std::string("the lock-out store is kept in ") + store::kStoreDir + " and nowhere else");
        } else if (name == "conf") {
            // Read before the other options; a second one, or one in the
            // file, is not followed.
            if (!origin.empty() || conf_seen_)
                return bad("only one conf= on the service file's line is read");
            conf_seen_ = true;
        } else if (name == "fleet_endpoints") {
            if (!plausible_endpoints(value))
                return bad("fleet_endpoints is a comma-separated list of https://HOST:PORT");
            o.fleet.endpoints = std::string(value);
        } else if (name == "fleet_cacert" || name == "fleet_cert" || name == "fleet_key" || name == "fleet_library") {
            if (!plausible_path(value))
                return bad(std::string(name) + " is an absolute path");
            (name == "fleet_cacert" ? o.fleet.ca_file
             : name == "fleet_cert" ? o.fleet.cert_file
             : name == "fleet_key"  ? o.fleet.key_file
                                    : o.fleet.library) = std::string(value);
        } else if (name == "fleet_prefix") {
            if (!plausible_prefix(value))
                return bad("fleet_prefix is a key prefix such as /orvex/lockout; it stays " + o.fleet.prefix);
            o.fleet.prefix = std::string(value);
        } else if (name == "fleet_host") {
            if (!plausible_group(value) || value.find('/') != std::string_view::npos)
                return bad("fleet_host is a name without '/' or blanks");
            o.fleet.host = std::string(value);
        } else if (name == "fleet_timeout_ms") {
            auto n = number_in(value, 1, 60000);
            if (!n)
                return bad("fleet_timeout_ms is a number of milliseconds from 1 to 60000; it stays " +
                           std::to_string(o.fleet.timeout_ms));
            o.fleet.timeout_ms = static_cast<long>(*n);
        } else if (name == "even_deny_root") {
            flag(o.even_deny_root);
        } else if (name == "audit") {
            flag(o.audit);
        } else if (name == "silent") {
            flag(o.silent);
        } else if (name == "no_log_info") {
            flag(o.no_log_info);
        } else if (name == "local_users_only") {
            flag(o.local_users_only);
        } else if (name == "nodelay") {
            flag(o.nodelay);
        } else if (name == "debug") {
            flag(o.debug);
        } else {
            bad("unknown option");
        }
    }

    // The configuration file at `path`: "name = value" or "name" a line,
    // "#" to the end of a line a comment.  It holds the lock-out policy,
    // so one that another user could have written is not followed.
    void file(const std::string &path, bool named)
    {
        const std::string shown = printable(path);
        auto bad = [&](const std::string &why) {
            parsed_.problems.push_back("ignoring the configuration file " + shown + ": " + why);
        };
        const ConfText conf = read_conf_file(path, named);
        if (!conf.problem.empty())
            return bad(conf.problem);
        if (!conf.found)
            return;
        const std::string &text = conf.text;
        std::string_view rest = text;
        for (int number = 1; !rest.empty(); ++number) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            line = trimmed(line.substr(0, line.find('#')));
            if (!line.empty())
                option(line, " in " + shown + " line " + std::to_string(number));
        }
    }

    Parsed finish()
    {
        Options &o = parsed_.options;
        if (o.root_unlock_minutes >= 0)
            o.even_deny_root = true;
        else
            o.root_unlock_minutes = o.unlock_minutes;
        if (auth_ && o.mode == Mode::none)
            parsed_.fatal = "an auth line needs a mode: preauth, authfail or authsucc";
        return std::move(parsed_);
    }

private:
    bool auth_;
    bool conf_seen_ = false;
    Parsed parsed_;
};

} // namespace

Parsed parse_options(int argc, const char **argv, bool auth)
{
    Parser parser(auth);
    std::string conf = kDefaultConf;
    bool named = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg.rfind("conf=", 0) == 0 && !named) {
            conf = std::string(arg.substr(5));
            named = true;
        }
    }
    if (!conf.empty())
        parser.file(conf, named);
    for (int i = 0; i < argc; ++i)
        parser.option(argv[i] ? argv[i] : "", "");
    return parser.finish();
}

} // namespace orvex::pam
