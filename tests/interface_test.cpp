// interface_test.cpp - the built library's interface: exactly the exported
// symbols of the version script, its soname, the platform's services left
// unbound, and the public header usable from C.
#include "orvex-ui-util.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <cctype>
#include <sstream>
#include <set>
#include <string>

// The C linkage keeps the name unmangled, so that it links to a function compiled as C. dst must
// have room for the whole text that it writes; the caller below gives it LOGIN_LOCK_HEXUSER_SIZE
// characters.
extern "C" int orvex_c99_hexuser_of_root(char *dst);

namespace {

// Gives only what the command writes to its standard output. A command that cannot start or that
// fails is not reported here: its output is then empty or short, and the callers' expectations
// fail on the missing text.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    // fread returns 0 at the end of the output and on an error, and either ends the loop.
    // Appending by length keeps NUL bytes.
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

// Splits text into identifiers and drops the runs that begin with a digit: "foo; 12 bar_2;" gives
// foo and bar_2. A name listed twice counts once.
std::set<std::string> words(const std::string &text)
{
    std::set<std::string> out;
    std::string word;
    // A word is stored only when a character after it ends it; the added space does that for a
    // word at the very end of the text.
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
        } else if (!word.empty()) {
            if (!std::isdigit(static_cast<unsigned char>(word[0])))
                out.insert(word);
            word.clear();
        }
    }
    return out;
}

// The names that the version script exports.
std::set<std::string> interface_names()
{
    std::ifstream in(ORVEX_LIBRARY_MAP);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comments go first, or their words would be taken for exported names and a "global:" inside
    // one could start the list too early. The 2 takes the closing mark away as well.
    for (size_t open; (open = text.find("/*")) != std::string::npos;)
        text.erase(open, text.find("*/", open) + 2 - open);
    // 7 is the length of "global:", so the list starts right after the label; the next line cuts
    // it before "local:".
    text = text.substr(text.find("global:") + 7);
    text = text.substr(0, text.find("local:"));
    return words(text);
}

// The symbol names of `nm -D <which>`, without their versions.
std::set<std::string> dynamic_symbols(const char *which)
{
    std::set<std::string> out;
    std::istringstream listing(run(std::string("nm -D ") + which + " " + ORVEX_LIBRARY_FILE));
    for (std::string line; std::getline(listing, line);) {
        // nm puts the name in the last column, after an address and a type or after the type
        // alone, so the text after the last space is the name in both listings. A version suffix
        // starts at '@': "foo@@V1" is stored as "foo".
        std::string name = line.substr(line.find_last_of(' ') + 1);
        out.insert(name.substr(0, name.find('@')));
    }
    return out;
}

} // namespace

TEST(Interface, ExportsExactlyTheInterface)
{
    std::set<std::string> allowed = interface_names();
    // With both sets empty the two loops below would pass without checking a name; this floor
    // catches a script that was not read as expected.
    ASSERT_GT(allowed.size(), 40u);
    std::set<std::string> exported = dynamic_symbols("--defined-only");
    for (const std::string &s : exported)
        EXPECT_TRUE(allowed.count(s)) << "exported but not part of the interface: " << s;
    for (const std::string &s : allowed)
        EXPECT_TRUE(exported.count(s)) << "missing from the library: " << s;
}

TEST(Interface, PlatformServicesStayUnbound)
{
    // The system's services are bound when the process loads, never inside
    // the library, so that the real system's (or a test's) take their place.
    std::set<std::string> undefined = dynamic_symbols("--undefined-only");
    // A name fails here in two cases: the library defines it itself, or nothing in the library
    // refers to it any more.
    for (const char *s : {"logging_event", "logging_set_mode", "file_copy", "bsd_getpwnam", "bsd_endpwent", "bsd_getttynam",
                          "login_getclass", "login_getpwclass", "login_getcapstr", "login_close", "parse_lt",
                          "require_init", "require_set_permbits", "require_get_permbits", "REQ_NONE", "REQ_ALL_BIT",
                          "REQ_CONFIG_BIT", "REQ_CONFIG_CONTROL_BIT", "require_all_view", "require_all_control",
                          "platform_hook_vcall", "platform_hook_call", "priv_raise", "priv_lower", "ddl_debug",
                          "ox_traceout", "ox_client_data", "bsd___assert", "patricia_root_init",
                          "patricia_node_init_length", "patricia_add", "patricia_get", "patricia_getnext",
                          "patricia_find_next", "patricia_delete", "snprintf_safe", "path_vorlane_log_commits"})
        EXPECT_TRUE(undefined.count(s)) << s << " must be resolved when the process loads";
    std::string dynamic = run(std::string("readelf -d ") + ORVEX_LIBRARY_FILE);
    EXPECT_NE(dynamic.find("Library soname: [liborvex-ui-util.so.1]"), std::string::npos) << dynamic;
    // If readelf gave no output, this check alone would pass; the soname check before it fails
    // then.
    EXPECT_EQ(dynamic.find("SYMBOLIC"), std::string::npos) << "symbols must not be bound inside the library";
}

TEST(Interface, HeaderWorksFromC)
{
    char key[LOGIN_LOCK_HEXUSER_SIZE];
    // The text is each character's decimal code followed by a space: 'r' is 114, 'o' is 111 and
    // 't' is 116.
    EXPECT_EQ(orvex_c99_hexuser_of_root(key), LOGIN_LOCK_USER_SIZE);
    EXPECT_STREQ(key, "114 111 111 116 ");
}
