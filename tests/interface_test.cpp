// interface_test.cpp - the built library's interface: exactly the exported
// symbols of the version script, its soname, the platform's services left
// unbound, and the public header usable from C.
#include "orvex-ui-util.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

extern "C" int orvex_c99_hexuser_of_root(char *dst);

namespace {

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

std::set<std::string> words(const std::string &text)
{
    std::set<std::string> out;
    std::regex word("[A-Za-z_][A-Za-z_0-9]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

// The names that the version script exports.
std::set<std::string> interface_names()
{
    std::ifstream in(ORVEX_LIBRARY_MAP);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex("/\\*[^]*?\\*/"), "");
    text = text.substr(text.find("global:") + 7);
    text = text.substr(0, text.find("local:"));
    return words(text);
}

std::set<std::string> dynamic_symbols(const char *which)
{
    std::set<std::string> out;
    std::string listing = run(std::string("nm -D ") + which + " " + ORVEX_LIBRARY_FILE);
    std::regex line("^[0-9a-f ]*\\s+[A-Za-z]\\s+([^@\\s]+)");
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string l = listing.substr(start, end - start);
        std::smatch m;
        if (std::regex_search(l, m, line))
            out.insert(m[1]);
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return out;
}

} // namespace

TEST(Interface, ExportsOnlyTheInterface)
{
    std::set<std::string> allowed = interface_names();
    ASSERT_GT(allowed.size(), 40u);
    std::set<std::string> exported = dynamic_symbols("--defined-only");
    ASSERT_FALSE(exported.empty());
    for (const std::string &s : exported)
        EXPECT_TRUE(allowed.count(s)) << "exported but not part of the interface: " << s;
    // Always present: the frame, the events, the store's encoding and unlocking.
    for (const char *s : {"errmsg_orvex_ui_util_tags", "errmsg_orvex_ui_util_tags_0", "errmsg_orvex_ui_util_tags_8",
                          "orvex_eba83027_liborvex_ui_util_sw_version", "sw_version", "login_lock_get_hexuser",
                          "login_lock_get_user", "login_lock_clear", "login_lock_attempts_clear", "login_lock_clear_all"})
        EXPECT_TRUE(exported.count(s)) << "missing from the library: " << s;
}

TEST(Interface, PlatformServicesStayUnbound)
{
    std::set<std::string> undefined = dynamic_symbols("--undefined-only");
    for (const char *s : {"logging_event", "file_copy"})
        EXPECT_TRUE(undefined.count(s)) << s << " must be resolved when the process loads";
    std::string dynamic = run(std::string("readelf -d ") + ORVEX_LIBRARY_FILE);
    EXPECT_NE(dynamic.find("Library soname: [liborvex-ui-util.so.1]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("SYMBOLIC"), std::string::npos) << "symbols must not be bound inside the library";
}

TEST(Interface, HeaderWorksFromC)
{
    char key[LOGIN_LOCK_HEXUSER_SIZE];
    EXPECT_EQ(orvex_c99_hexuser_of_root(key), LOGIN_LOCK_USER_SIZE);
    EXPECT_STREQ(key, "114 111 111 116 ");
}
