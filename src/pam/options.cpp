// options.cpp - reading the module's arguments and its configuration file.
#include "options.h"

#include "checks.h"
#include "conf_file.h"
#include "store.h"

#include <atomic>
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
    return static_cast<int32_t>(store::whole_minutes(*seconds));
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

// Where an option was met: the service file's line, or a line of a
// configuration file (the module's own, or pam_faillock's read in its
// place).
struct Origin {
    enum class Kind { line, own_file, faillock_file } kind = Kind::line;
    std::string file; // shown (escaped)
    int number = 0;   // the line's number in it

    bool in_file() const { return kind != Kind::line; }
};

// What the options of one call make, while they are read.
struct Reading {
    Options options;
    bool conf_seen = false;
    bool faillock_dir = false; // pam_faillock's dir= met in its file
};

// Takes the value of the option `name` into `r`: "" when taken, otherwise
// why not (the option then keeps what it had).
using Take = std::string (*)(Reading &r, std::string_view name, std::string_view value, const Origin &origin);

// One option of the module: its name, whether it takes a value, and how.
struct Rule {
    std::string_view name;
    bool valued;
    Take take;
};

template <bool Options::*Field>
std::string set_flag(Reading &r, std::string_view, std::string_view, const Origin &)
{
    r.options.*Field = true;
    return {};
}

std::string take_deny(Reading &r, std::string_view, std::string_view value, const Origin &)
{
    auto n = number_in(value, 1, INT32_MAX);
    if (!n)
        return "deny is a whole number from 1 to 2147483647; it stays " + std::to_string(r.options.deny);
    r.options.deny = static_cast<int32_t>(*n);
    return {};
}

std::string take_fail_interval(Reading &r, std::string_view, std::string_view value, const Origin &)
{
    auto n = number_in(value, 1, kMaxSeconds);
    if (!n)
        return "fail_interval is a number of seconds from 1 to 2147483647; it stays " +
               std::to_string(r.options.fail_interval);
    r.options.fail_interval = static_cast<int32_t>(*n);
    return {};
}

template <int32_t Options::*Field>
std::string take_lock_time(Reading &r, std::string_view name, std::string_view value, const Origin &)
{
    auto minutes = lock_minutes(value);
    if (!minutes)
        return std::string(name) + " is a number of seconds from 0 to 2147483647, or never";
    r.options.*Field = *minutes;
    return {};
}

std::string take_admin_group(Reading &r, std::string_view, std::string_view value, const Origin &)
{
    if (!plausible_group(value))
        return "admin_group names a group";
    r.options.admin_group = std::string(value);
    return {};
}

std::string take_dir(Reading &r, std::string_view, std::string_view value, const Origin &origin)
{
    // pam_faillock's file names its own tally folder, which this module
    // has no use for: noted, and the store's folder kept.
    if (origin.kind == Origin::Kind::faillock_file) {
        r.faillock_dir = true;
        return {};
    }
    // The store's folder is the library's; pam_faillock's lines may name
    // it, and only it.
    std::string_view dir = value;
    while (dir.size() > 1 && dir.back() == '/')
        dir.remove_suffix(1);
    if (dir != store::kStoreDir)
        return std::string("the lock-out store is kept in ") + store::kStoreDir + " and nowhere else";
    return {};
}

std::string take_conf(Reading &r, std::string_view, std::string_view value, const Origin &origin)
{
    // Read before the other options (parse_options); a second one, or one
    // in a file, is not followed.
    if (origin.in_file() || r.conf_seen)
        return "only one conf= on the service file's line is read";
    r.conf_seen = true;
    if (value.empty() || value.front() != '/')
        return "conf= names a file by its absolute path";
    return {};
}

std::string take_fleet_endpoints(Reading &r, std::string_view, std::string_view value, const Origin &)
{
    if (!plausible_endpoints(value))
        return "fleet_endpoints is a comma-separated list of https://HOST:PORT";
    r.options.fleet.endpoints = std::string(value);
    return {};
}

template <std::string fleet::Settings::*Field>
std::string take_fleet_path(Reading &r, std::string_view name, std::string_view value, const Origin &)
{
    if (!plausible_path(value))
        return std::string(name) + " is an absolute path";
    r.options.fleet.*Field = std::string(value);
    return {};
}

std::string take_fleet_prefix(Reading &r, std::string_view, std::string_view value, const Origin &)
{
    if (!plausible_prefix(value))
        return "fleet_prefix is a key prefix such as /orvex/lockout; it stays " + r.options.fleet.prefix;
    r.options.fleet.prefix = std::string(value);
    return {};
}

std::string take_fleet_host(Reading &r, std::string_view, std::string_view value, const Origin &)
{
    if (!plausible_group(value) || value.find('/') != std::string_view::npos)
        return "fleet_host is a name without '/' or blanks";
    r.options.fleet.host = std::string(value);
    return {};
}

std::string take_fleet_timeout(Reading &r, std::string_view, std::string_view value, const Origin &)
{
    auto n = number_in(value, 1, 60000);
    if (!n)
        return "fleet_timeout_ms is a number of milliseconds from 1 to 60000; it stays " +
               std::to_string(r.options.fleet.timeout_ms);
    r.options.fleet.timeout_ms = static_cast<long>(*n);
    return {};
}

// Every option, in one table: a new one is one row.
constexpr Rule kRules[] = {
    {"deny", true, take_deny},
    {"fail_interval", true, take_fail_interval},
    {"unlock_time", true, take_lock_time<&Options::unlock_minutes>},
    {"root_unlock_time", true, take_lock_time<&Options::root_unlock_minutes>},
    {"admin_group", true, take_admin_group},
    {"dir", true, take_dir},
    {"conf", true, take_conf},
    {"even_deny_root", false, set_flag<&Options::even_deny_root>},
    {"audit", false, set_flag<&Options::audit>},
    {"silent", false, set_flag<&Options::silent>},
    {"no_log_info", false, set_flag<&Options::no_log_info>},
    {"local_users_only", false, set_flag<&Options::local_users_only>},
    {"nodelay", false, set_flag<&Options::nodelay>},
    {"debug", false, set_flag<&Options::debug>},
    {"fleet_endpoints", true, take_fleet_endpoints},
    {"fleet_cacert", true, take_fleet_path<&fleet::Settings::ca_file>},
    {"fleet_cert", true, take_fleet_path<&fleet::Settings::cert_file>},
    {"fleet_key", true, take_fleet_path<&fleet::Settings::key_file>},
    {"fleet_library", true, take_fleet_path<&fleet::Settings::library>},
    {"fleet_prefix", true, take_fleet_prefix},
    {"fleet_timeout_ms", true, take_fleet_timeout},
    {"fleet_host", true, take_fleet_host},
};

const Rule *rule_named(std::string_view name)
{
    for (const Rule &rule : kRules)
        if (rule.name == name)
            return &rule;
    return nullptr;
}

// Says once in the process which configuration file its options come from.
std::optional<std::string> once_per_process(std::atomic_flag &said, std::string text)
{
    if (said.test_and_set())
        return std::nullopt;
    return text;
}

class Parser {
public:
    explicit Parser(bool auth) : auth_(auth) {}

    // One option.  A problem names the option: on the service file's line
    // (which every user may read) by its whole text, in a file by its line
    // number and, when it is one of the module's, its name; nothing else of
    // a file's line reaches the log, for a file may hold what is no option
    // at all (conf= aimed at a file of secrets).
    void option(std::string_view arg, const Origin &origin)
    {
        const size_t eq = arg.find('=');
        const bool valued = eq != std::string_view::npos;
        const std::string_view name = trimmed(arg.substr(0, eq));
        const std::string_view value = valued ? trimmed(arg.substr(eq + 1)) : std::string_view{};
        const Rule *rule = rule_named(name);
        auto bad = [&](const std::string &why) {
            if (!origin.in_file())
                parsed_.problems.push_back("ignoring the option '" + printable(arg) + "': " + why);
            else if (rule)
                parsed_.problems.push_back("ignoring the option '" + std::string(rule->name) + "' in " + origin.file +
                                           " line " + std::to_string(origin.number) + ": " + why);
            else
                parsed_.problems.push_back("ignoring line " + std::to_string(origin.number) + " of " + origin.file +
                                           ": " + why + " (the line is not logged)");
        };
        Options &o = reading_.options;
        if (!valued) {
            if (auto mode = mode_named(name)) {
                if (origin.in_file())
                    return bad("a mode belongs on the service file's line");
                if (!auth_)
                    return bad("a mode belongs on an auth line");
                if (o.mode != Mode::none)
                    return bad("the line has a mode already");
                o.mode = *mode;
                return;
            }
        }
        if (!rule)
            return bad(origin.in_file() ? "it is no option of the module" : "unknown option");
        if (rule->valued != valued)
            return bad(std::string(name) + (valued ? " takes no value" : " takes a value"));
        if (std::string why = rule->take(reading_, rule->name, value, origin); !why.empty())
            return bad(why);
    }

    // What reading a configuration file found.
    enum class Found { nothing, refused, no_option, options };

    // The configuration file at `path`: "name = value" or "name" a line,
    // "#" to the end of a line a comment.  It holds the lock-out policy,
    // so one that another user could have written is not followed (and
    // nothing else is read in its place).
    Found file(const std::string &path, bool named, Origin::Kind kind)
    {
        Origin origin{kind, printable(path), 0};
        const ConfText conf = read_conf_file(path, named);
        if (!conf.problem.empty()) {
            parsed_.problems.push_back("ignoring the configuration file " + origin.file + ": " + conf.problem);
            return Found::refused;
        }
        if (!conf.found)
            return Found::nothing;
        Found found = Found::no_option;
        std::string_view rest = conf.text;
        for (origin.number = 1; !rest.empty(); ++origin.number) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            line = trimmed(line.substr(0, line.find('#')));
            if (!line.empty()) {
                option(line, origin);
                found = Found::options;
            }
        }
        return found;
    }

    // A line of the log that is worth one mention in a process.
    void note(std::optional<std::string> text)
    {
        if (text)
            parsed_.notes.push_back(std::move(*text));
    }

    Parsed finish()
    {
        Options &o = reading_.options;
        if (o.root_unlock_minutes >= 0)
            o.even_deny_root = true;
        else
            o.root_unlock_minutes = o.unlock_minutes;
        if (auth_ && o.mode == Mode::none)
            parsed_.fatal = "an auth line needs a mode: preauth, authfail or authsucc";
        if (reading_.faillock_dir) {
            static std::atomic_flag said = ATOMIC_FLAG_INIT;
            note(once_per_process(said, std::string("the dir= option of ") + kFaillockConf +
                                            " is pam_faillock's: the lock-out store stays in " + store::kStoreDir));
        }
        parsed_.options = std::move(o);
        return std::move(parsed_);
    }

private:
    bool auth_;
    Reading reading_;
    Parsed parsed_;
};

// Reads the module's own configuration file, or pam_faillock's where that
// does not exist or sets nothing (as the package ships it, every line a
// comment), so that an administrator's settings carry over.  Says which
// was read, for the log; "" when one was refused, which is a problem of
// its own.
std::string read_default_conf(Parser &parser)
{
    using Found = Parser::Found;
    const std::string own_conf = kDefaultConf, faillock_conf = kFaillockConf;
    const Found own = parser.file(own_conf, false, Origin::Kind::own_file);
    if (own == Found::options)
        return "the options are read from " + own_conf;
    if (own == Found::refused)
        return {};
    const std::string own_state = own == Found::nothing ? " does not exist" : " sets no option";
    const Found faillock = parser.file(faillock_conf, false, Origin::Kind::faillock_file);
    if (faillock == Found::refused)
        return {};
    if (faillock != Found::nothing)
        return "the options are read from " + faillock_conf + ", since " + own_conf + own_state;
    return own_conf + own_state + " and " + faillock_conf + " does not exist: the options are the line's and the defaults";
}

} // namespace

Parsed parse_options(int argc, const char **argv, bool auth)
{
    Parser parser(auth);
    std::string_view named;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg.rfind("conf=", 0) == 0) {
            named = arg.substr(5);
            break;
        }
    }
    // A relative conf= would be found from the login program's working
    // folder, which its user chooses: it is an option error (reported by
    // the option's own rule), and the default files are read.
    if (!named.empty() && named.front() == '/') {
        parser.file(std::string(named), true, Origin::Kind::own_file);
    } else {
        static std::atomic_flag said = ATOMIC_FLAG_INIT;
        if (std::string read = read_default_conf(parser); !read.empty())
            parser.note(once_per_process(said, std::move(read)));
    }
    for (int i = 0; i < argc; ++i)
        parser.option(argv[i] ? argv[i] : "", Origin{});
    return parser.finish();
}

} // namespace orvex::pam
