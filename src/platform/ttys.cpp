// ttys.cpp - the target's terminal database: getttynam() over /etc/ttys.
#include "platform/ttyent.h"
#include "fd.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char *kTtys = "/etc/ttys";

// The storage that the entry returned by getttynam() points into.
struct Entry {
    std::string name, getty, type, window, comment, group;
    bool has_window = false, has_comment = false, has_group = false;
    struct ttyent te {};

    void publish()
    {
        te.ty_name = name.data();
        te.ty_getty = getty.data();
        te.ty_type = type.data();
        te.ty_window = has_window ? window.data() : nullptr;
        te.ty_comment = has_comment ? comment.data() : nullptr;
        te.ty_group = has_group ? group.data() : nullptr;
    }
};

thread_local Entry current;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads one word of a line from `line` (which moves past it): blanks
// first are skipped, a '"' runs the word to the next '"' (blanks and '#'
// inside), and otherwise the word ends at a blank or a '#'.  False at the
// end of the line or at a comment, which is then left in `line`.
bool next_word(std::string_view &line, std::string &word)
{
    while (!line.empty() && is_blank(line.front()))
        line.remove_prefix(1);
    if (line.empty() || line.front() == '#')
        return false;
    word.clear();
    bool quoted = false;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (is_blank(c) || c == '#'))
            break;
        word += c;
    }
    line.remove_prefix(i);
    return true;
}

// The flag a word stands for, 0 for a flag that sets none ("off", the
// value flags), nullopt for a word that is no flag.
std::optional<int> flag_of(std::string_view word, Entry &e)
{
    if (word == "on")
        return TTY_ON;
    if (word == "off")
        return 0;
    if (word == "onifexists")
        return TTY_ON | TTY_IFEXISTS;
    if (word == "onifconsole")
        return TTY_ON | TTY_IFCONSOLE;
    if (word == "secure")
        return TTY_SECURE;
    if (word == "dialup")
        return TTY_DIALUP;
    if (word == "network")
        return TTY_NETWORK;
    if (word.substr(0, 7) == "window=") {
        e.window = word.substr(7);
        e.has_window = true;
        return 0;
    }
    if (word.substr(0, 6) == "group=") {
        e.group = word.substr(6);
        e.has_group = true;
        return 0;
    }
    return std::nullopt;
}

// Reads one line into `e`; false for a line that names no terminal.
bool parse_line(std::string_view line, Entry &e)
{
    if (!next_word(line, e.name))
        return false;
    std::string word;
    if (next_word(line, word))
        e.getty = word;
    if (next_word(line, word))
        e.type = word;
    while (next_word(line, word)) {
        std::optional<int> flag = flag_of(word, e);
        if (!flag)
            break; // no flag after an unknown word is seen
        e.te.ty_status |= *flag;
    }
    // The comment: what follows the first '#' outside quotes.
    while (next_word(line, word)) {
    }
    if (!line.empty() && line.front() == '#') {
        line.remove_prefix(1);
        while (!line.empty() && is_blank(line.front()))
            line.remove_prefix(1);
        e.comment = line;
        e.has_comment = true;
    }
    return true;
}

} // namespace

struct ttyent *getttynam(const char *name)
{
    try {
        if (!name)
            return nullptr;
        // Never waits on a FIFO at the database's name (a login asks it).
        platform::Fd fd = platform::open_regular(kTtys);
        if (!fd)
            return nullptr;
        std::string text;
        if (!platform::read_all(fd.get(), text))
            return nullptr;
        std::string_view rest(text);
        while (!rest.empty()) {
            std::string_view line = platform::next_line(rest);
            if (line.find('\0') != std::string_view::npos)
                continue; // such a line names no terminal
            Entry e;
            if (parse_line(line, e) && e.name == name) {
                current = std::move(e);
                current.publish();
                return &current.te;
            }
        }
        return nullptr;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
}
