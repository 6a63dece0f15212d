// command.cpp - parsing a command line against the command tree, the help
// of every level, and the usage errors.
#include "command.h"

#include "output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace orvex::tool {

namespace {

// Walks a command line down the command tree, one word per level, until it reaches a command
// without subcommands; the words left over are split into operands and options and handed to its
// run function as an Invocation. The path grows with each matched word, so every message and help
// hint names the level where parsing stopped. Help that was asked for goes to standard output with
// kExitOk, while mistakes go to standard error with kExitUsage. Run functions come back here
// through Invocation to read their options and report errors in the same form.
bool is_help(std::string_view word) { return word == "--help" || word == "-h"; }

void print_help(const Command &cmd, const std::string &path, FILE *to)
{
    std::fprintf(to, "usage: %s", path.c_str());
    if (cmd.synopsis && *cmd.synopsis)
        std::fprintf(to, " %s", cmd.synopsis);
    std::fprintf(to, "\n\n%s\n", cmd.summary);
    if (cmd.description)
        std::fprintf(to, "\n%s\n", cmd.description);

    // A family's help ends with its command list; its own options, if it had some, would not be
    // shown, nor does dispatch_at look at them.
    if (!cmd.subcommands.empty()) {
        std::fprintf(to, "\ncommands:\n");
        size_t width = 0;
        for (const Command &sub : cmd.subcommands)
            width = std::max(width, std::string_view(sub.name).size());
        for (const Command &sub : cmd.subcommands)
            std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), sub.name, sub.summary);
        std::fprintf(to, "\nRun '%s COMMAND --help' for the help of a command.\n", path.c_str());
        return;
    }

    // The left column is composed text such as "--unlock-time N", so the rows own it; the help
    // text is only pointed to in the command's table.
    std::vector<std::pair<std::string, const char *>> rows;
    for (const Option &opt : cmd.options)
        rows.emplace_back(std::string("--") + opt.name + (opt.value ? std::string(" ") + opt.value : ""),
                          opt.help);
    rows.emplace_back("--help", "show this help");
    size_t width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    std::fprintf(to, "\noptions:\n");
    for (const auto &row : rows)
        std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), row.first.c_str(), row.second);
}

// The message is printed as it stands, so callers pass words typed by the user through printable
// first.
int usage_error_at(const std::string &path, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for usage.\n", path.c_str(), message.c_str(), path.c_str());
    return kExitUsage;
}

const Option *find_option(const Command &cmd, std::string_view name)
{
    for (const Option &opt : cmd.options)
        if (name == opt.name)
            return &opt;
    return nullptr;
}

// Splits a leaf's words into operands and options, then runs it.
int run_leaf(const Command &cmd, const std::string &path, const std::vector<std::string> &args, size_t pos)
{
    // --help anywhere before "--" wins over everything else on the line.
    for (size_t i = pos; i < args.size() && args[i] != "--"; ++i)
        if (is_help(args[i])) {
            print_help(cmd, path, stdout);
            return kExitOk;
        }

    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;
    bool only_operands = false;
    for (size_t i = pos; i < args.size(); ++i) {
        const std::string &word = args[i];
        // "-5" is a number, which the command judges, not an option.
        bool number = word.size() >= 2 && word[0] == '-' && word[1] >= '0' && word[1] <= '9';
        // An empty word and a lone "-" count as operands. This test comes before the one for "--",
        // so in "-- -x --" the first "--" is dropped and both "-x" and the second "--" become
        // operands.
        if (only_operands || number || word.size() < 2 || word[0] != '-') {
            operands.push_back(word);
            continue;
        }
        if (word == "--") {
            only_operands = true;
            continue;
        }
        if (word[1] != '-')
            return usage_error_at(path, "unknown option '" + printable(word) + "'");
        // Splits at the first '=' only: "--name=a=b" gives the name "name" and the value "a=b".
        // The separate flag keeps "--name=", an empty value, apart from no value at all.
        std::string name = word.substr(2), value;
        bool inline_value = false;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inline_value = true;
        }
        const Option *opt = find_option(cmd, name);
        if (!opt)
            return usage_error_at(path, "unknown option '--" + printable(name) + "'");
        if (!opt->value && inline_value)
            return usage_error_at(path, "option '--" + name + "' takes no value");
        // The next word is the value whatever it looks like, even one with a leading dash;
        // stepping i past it keeps it from being read again.
        if (opt->value && !inline_value) {
            if (i + 1 == args.size())
                return usage_error_at(path, "option '--" + name + "' needs a value " + opt->value);
            value = args[++i];
        }
        // Repeated options are all kept in order, because Invocation::value picks the last.
        options.emplace_back(name, value);
    }

    if (operands.size() < cmd.min_operands)
        return usage_error_at(path, std::string("missing operand (usage: ") + path + " " + cmd.synopsis + ")");
    // With a maximum of 1 and the operands "a b", index 1 names "b", the first one too many.
    if (operands.size() > cmd.max_operands)
        return usage_error_at(path, "unexpected operand '" + printable(operands[cmd.max_operands]) + "'");
    return cmd.run(Invocation(path, std::move(operands), std::move(options)));
}

// `pos` is the index of the first word not yet consumed. A command without subcommands is taken
// for a leaf, so it must have a run function.
int dispatch_at(const Command &cmd, const std::string &path, const std::vector<std::string> &args, size_t pos)
{
    if (cmd.subcommands.empty())
        return run_leaf(cmd, path, args, pos);
    if (pos == args.size()) {
        print_help(cmd, path, stderr);
        return kExitUsage;
    }
    const std::string &word = args[pos];
    if (is_help(word)) {
        print_help(cmd, path, stdout);
        return kExitOk;
    }
    for (const Command &sub : cmd.subcommands)
        if (word == sub.name)
            return dispatch_at(sub, path + " " + sub.name, args, pos + 1);
    // A lone "-" is reported as an unknown command rather than an option.
    if (word.size() > 1 && word[0] == '-')
        return usage_error_at(path, "unknown option '" + printable(word) + "'");
    return usage_error_at(path, "unknown command '" + printable(word) + "'");
}

} // namespace

// With no words the loop does not run and the root's own help is printed.
int show_help(const Command &root, const std::vector<std::string> &words)
{
    const Command *cmd = &root;
    std::string path = root.name;
    for (const std::string &word : words) {
        const Command *found = nullptr;
        for (const Command &sub : cmd->subcommands)
            if (word == sub.name)
                found = &sub;
        if (!found)
            return usage_error_at(root.name + std::string(" help"),
                                  "no command '" + printable(word) + "' in '" + path + "'");
        cmd = found;
        path += " " + word;
    }
    print_help(*cmd, path, stdout);
    return kExitOk;
}

// The pointer refers into options_, so it must not outlive the Invocation.
const std::string *Invocation::value(std::string_view name) const
{
    for (auto it = options_.rbegin(); it != options_.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

// The fallback is returned without a check against min and max. On nullopt the message is already
// out, so the caller only has to return kExitUsage.
std::optional<int64_t> Invocation::integer_option(std::string_view name, int64_t fallback, int64_t min,
                                                  int64_t max) const
{
    const std::string *text = value(name);
    if (!text)
        return fallback;
    auto n = parse_integer(*text, min, max);
    if (!n)
        usage_error("--" + std::string(name) + " needs a whole number from " + std::to_string(min) + " to " +
                    std::to_string(max) + ", not '" + printable(*text) + "'");
    return n;
}

int Invocation::usage_error(const std::string &message) const { return usage_error_at(path_, message); }

int Invocation::failure(const std::string &message, int status) const
{
    std::fprintf(stderr, "%s: %s\n", path_.c_str(), message.c_str());
    return status;
}

// at(0) throws when there is no operand, so commands that use this need min_operands of at least
// 1.
const std::string *user_operand(const Invocation &inv)
{
    const std::string &user = inv.operands().at(0);
    if (user.empty()) {
        inv.usage_error("USER must not be empty");
        return nullptr;
    }
    return &user;
}

int dispatch(const Command &root, const std::vector<std::string> &args)
{
    return dispatch_at(root, root.name, args, 0);
}

std::optional<int64_t> parse_integer(std::string_view text, int64_t min, int64_t max)
{
    // from_chars takes a leading minus but no plus and no blanks: exactly
    // the digits an operator types, with nothing after them.
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // "12x" parses as 12 but stops at the 'x', so the end check rejects it; a number too big for
    // int64_t fails through ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < min || n > max)
        return std::nullopt;
    return n;
}

} // namespace orvex::tool
