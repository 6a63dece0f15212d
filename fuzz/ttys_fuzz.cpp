// ttys_fuzz.cpp - the terminal database over any /etc/ttys.
//
// The input is the file's content.  The names looked up are the first words
// of its first lines, and "console".  Every entry must name the terminal
// asked for, with its texts whole and only the known flags.  For a file of
// text without quotes, the entry must be that of the first line whose first
// word is the name: words split at blanks and tabs up to a '#', the flags
// after the third word up to the first word that is no flag, and the
// comment what follows the '#'.
#include "fuzz_store.h"
#include "platform/ttyent.h"
#include "sandbox.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace orvex::fuzz;

namespace {

std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The entry as the format gives it, shown as one text.
std::optional<std::string> expected(std::string_view content, std::string_view name)
{
    for (std::string_view line : whole_lines(content)) {
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        const size_t hash = line.find('#');
        std::vector<std::string_view> w = words_of(line.substr(0, hash));
        if (w.empty() || w[0] != name)
            continue;
        int status = 0;
        std::optional<std::string_view> window, group, comment;
        for (size_t i = 3; i < w.size(); ++i) {
            const std::string_view f = w[i];
            if (f == "on") status |= TTY_ON;
            else if (f == "off") {}
            else if (f == "onifexists") status |= TTY_ON | TTY_IFEXISTS;
            else if (f == "onifconsole") status |= TTY_ON | TTY_IFCONSOLE;
            else if (f == "secure") status |= TTY_SECURE;
            else if (f == "dialup") status |= TTY_DIALUP;
            else if (f == "network") status |= TTY_NETWORK;
            else if (f.substr(0, 7) == "window=") window = f.substr(7);
            else if (f.substr(0, 6) == "group=") group = f.substr(6);
            else break;
        }
        if (hash != std::string_view::npos) {
            std::string_view c = line.substr(hash + 1);
            while (!c.empty() && (c.front() == ' ' || c.front() == '\t'))
                c.remove_prefix(1);
            comment = c;
        }
        auto opt = [](const std::optional<std::string_view> &v) { return v ? "[" + std::string(*v) + "]" : "-"; };
        return std::string(w[0]) + "|" + (w.size() > 1 ? std::string(w[1]) : "") + "|" +
               (w.size() > 2 ? std::string(w[2]) : "") + "|" + std::to_string(status) + "|" + opt(window) + "|" +
               opt(group) + "|" + opt(comment);
    }
    return std::nullopt;
}

std::string shown(const struct ttyent *te)
{
    auto opt = [](const char *v) { return v ? "[" + std::string(v) + "]" : "-"; };
    return std::string(te->ty_name) + "|" + te->ty_getty + "|" + te->ty_type + "|" + std::to_string(te->ty_status) +
           "|" + opt(te->ty_window) + "|" + opt(te->ty_group) + "|" + opt(te->ty_comment);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string content(reinterpret_cast<const char *>(data), size);
    if (!orvex::sandbox::write_etc("ttys", content))
        std::abort();
    std::set<std::string> names{"console"};
    for (std::string_view line : whole_lines(content)) {
        if (names.size() >= 4)
            break;
        std::vector<std::string_view> w = words_of(line.substr(0, line.find_first_of("#\n")));
        if (!w.empty())
            names.insert(std::string(w[0]).c_str());
    }
    const bool simple = content.find('\0') == std::string::npos && content.find('"') == std::string::npos;
    for (const std::string &name : names) {
        struct ttyent *te = getttynam(name.c_str());
        if (te) {
            FUZZ_CHECK(te->ty_name && te->ty_getty && te->ty_type, "an entry with a null text", content, name, "");
            FUZZ_CHECK(name == te->ty_name, "the entry of another terminal", content, name, te->ty_name);
            FUZZ_CHECK((te->ty_status & ~0x3f) == 0, "an unknown flag", content, name, std::to_string(te->ty_status));
            for (const char *text : {te->ty_window, te->ty_group, te->ty_comment})
                if (text)
                    (void)std::strlen(text);
        }
        if (!simple)
            continue; // quotes and NUL bytes: only memory safety and the checks above
        std::optional<std::string> want = expected(content, name);
        const std::string got = te ? shown(te) : "<no entry>";
        FUZZ_CHECK(got == want.value_or("<no entry>"), "getttynam's entry", content, want.value_or("<no entry>"), got);
    }
    return 0;
}
