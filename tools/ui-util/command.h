// command.h - the tool's commands: a tree of named commands, parsed,
// explained and dispatched the same way at every level.
//
//   ui-util                 root: a family of families
//     lockout               family: a table of subcommands
//       list, count, ...    leaves: a run function each
//     demo                  leaf
//
// A leaf states its operands and options; the parser checks them before
// the leaf runs, so a usage error never reaches the store.  --help (or -h)
// on any level prints that level's help.  Adding a command is one entry in
// its family's table.
#ifndef ORVEX_TOOL_COMMAND_H
#define ORVEX_TOOL_COMMAND_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::tool {

// Exit statuses shared by every command.  A command may add its own above
// these (lockout check: 1 means locked, 3 that it cannot tell).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Option {
    const char *name;  // without the leading "--"
    const char *value; // the name of its value ("N"), or null for a flag
    const char *help;
};

class Invocation;

struct Command {
    const char *name;
    const char *synopsis;            // the usage line after the command's words
    const char *summary;             // one line, shown in the family's list
    const char *description;         // further paragraphs for --help, or null
    std::span<const Option> options; // --help is implied
    size_t min_operands = 0;
    size_t max_operands = 0;
    int (*run)(const Invocation &) = nullptr; // null for a family
    std::span<const Command> subcommands = {};
};

// A parsed command line, as a leaf's run function receives it.
class Invocation {
public:
    Invocation(std::string path, std::vector<std::string> operands,
               std::vector<std::pair<std::string, std::string>> options)
        : path_(std::move(path)), operands_(std::move(operands)), options_(std::move(options)) {}

    // The command's words, "ui-util lockout fail": the prefix of its messages.
    const std::string &path() const { return path_; }
    const std::vector<std::string> &operands() const { return operands_; }
    // Whether the option was given (a flag, or an option with its value).
    bool has(std::string_view name) const { return value(name) != nullptr; }
    // The value of the option's last occurrence ("" for a flag), or null.
    const std::string *value(std::string_view name) const;

    // The value of --name as an integer in [min, max], `fallback` when the
    // option is absent; nullopt once a usage error has been reported.
    std::optional<int64_t> integer_option(std::string_view name, int64_t fallback, int64_t min,
                                          int64_t max) const;

    // Reports a usage error on standard error and returns kExitUsage.
    int usage_error(const std::string &message) const;
    // Reports a failure on standard error and returns `status`.
    int failure(const std::string &message, int status = kExitFailed) const;

private:
    std::string path_;
    std::vector<std::string> operands_;
    std::vector<std::pair<std::string, std::string>> options_;
};

// The first operand as a user name; an empty name is refused with a usage
// error (null then): it names no account, and a lock line of it would never
// match any lookup.
const std::string *user_operand(const Invocation &inv);

// Parses `args` (the words after the program's name) against `root`, runs
// the command they name and returns its exit status.
int dispatch(const Command &root, const std::vector<std::string> &args);

// Prints the help of the command that `words` name below `root` ("lockout
// check"), as --help on it would; a usage error for words that name none.
int show_help(const Command &root, const std::vector<std::string> &words);

// `text` as a decimal integer in [min, max]: digits with an optional
// leading minus, nothing else.
std::optional<int64_t> parse_integer(std::string_view text, int64_t min, int64_t max);

} // namespace orvex::tool

#endif
