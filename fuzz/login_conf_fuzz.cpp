// login_conf_fuzz.cpp - the login-class database over any /etc/login.conf,
// and the library's readers of a class: its permission mask and its login
// window.
//
// The input is the file's content.  The classes opened are "default" and
// the first names of the file's records; every capability that the library
// reads is asked for as text, number and boolean.  What the target checks
// is that no reading runs past its storage, leaks, or hands back anything
// but a whole text; the window's answer must be 0 or 1.
#include "fuzz_store.h"
#include "orvex-ui-util.h"
#include "platform/login_cap.h"
#include "platform/pwd.h"
#include "sandbox.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

using namespace orvex::fuzz;

namespace {

const char *const kCaps[] = {"perm", "configure.allow", "configure.allow.0", "days.allow",
                             "access-start", "access-end", "tc", ""};

// The first name of each record: what stands before the first '|' or ':'
// of a line that is neither a comment nor the continuation of another.
std::set<std::string> record_names(std::string_view content)
{
    std::set<std::string> names{"default"};
    bool continued = false;
    for (std::string_view line : whole_lines(content)) {
        if (names.size() >= 3)
            break;
        bool starts = !continued && !line.empty() && line[0] != '#' && line[0] != ' ' && line[0] != '\t';
        std::string_view body = line.substr(0, line.find('\n'));
        continued = !body.empty() && body.back() == '\\';
        if (starts)
            names.insert(std::string(body.substr(0, body.find_first_of("|:"))));
    }
    return names;
}

void read_class(const std::string &name, std::string_view content)
{
    login_cap_t *lc = login_getclass(name.c_str());
    if (lc) {
        FUZZ_CHECK(lc->lc_class && lc->lc_cap, "an open class without its name or fields", content, name, "");
        for (const char *cap : kCaps) {
            if (const char *text = login_getcapstr(lc, cap, nullptr, nullptr))
                (void)std::strlen(text);
            (void)login_getcapnum(lc, cap, -1, -2);
            (void)login_getcapbool(lc, cap, -1);
        }
    }
    login_close(lc);

    // The library's own readers of the class.
    (void)ddl_class_req(name.c_str());
    std::string klass = name;
    char empty[] = "";
    struct passwd pw {};
    pw.pw_name = pw.pw_passwd = pw.pw_gecos = pw.pw_dir = pw.pw_shell = empty;
    pw.pw_class = klass.data();
    const int refused = evaluate_access_time(&pw);
    FUZZ_CHECK(refused == 0 || refused == 1, "evaluate_access_time's answer", content, name,
               std::to_string(refused));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view content(reinterpret_cast<const char *>(data), size);
    if (!orvex::sandbox::write_etc("login.conf", std::string(content)))
        std::abort();
    for (const std::string &name : record_names(content))
        read_class(name, content);
    return 0;
}
