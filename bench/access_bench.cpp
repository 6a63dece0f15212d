// access_bench.cpp - the login-window decision against reading its
// login-class database.
//
//   access/evaluate/50   evaluate_access_time for a user whose class is the
//                        last of a 50-class /etc/login.conf and inherits
//                        through two tc= (ops -> staff -> default)
//   floor/readfile/50    open, read whole and close that login.conf
//
//   access/hostile/SHAPE opening class "a" of a hostile login.conf and
//                        reading its text y (the files of
//                        tests/support/hostile_login_conf.h: many_records,
//                        blank_fields, blank_lines, long_field)
//   floor/readfile/SHAPE open, read whole and close that login.conf
//
// /etc/login.conf is written into the program's private overlay of /etc.
#include "bench.h"

#include "hostile_login_conf.h"
#include "orvex-ui-util.h"
#include "platform/login_cap.h"
#include "platform/pwd.h"
#include "sandbox.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace orvex::bench {

namespace {

constexpr char kLoginConf[] = "/etc/login.conf";

// "default" first, 47 classes of their own, then the chain's two classes
// that the user's class inherits from, the user's class last.
std::string login_conf()
{
    std::string text = "# login classes\n"
                       "default:\\\n"
                       "\t:perm=view:\\\n"
                       "\t:access-start=0000:\\\n"
                       "\t:access-end=2400:\\\n"
                       "\t:days.allow=All:\n";
    for (int i = 1; i <= 47; ++i) {
        char cls[256];
        std::snprintf(cls, sizeof cls,
                      "class%02d|Class %02d of the network team:\\\n"
                      "\t:perm=view interface routing:\\\n"
                      "\t:days.allow=Wk:\\\n"
                      "\t:access-start=0%d00:\\\n"
                      "\t:access-end=1%d00:\\\n"
                      "\t:tc=default:\n",
                      i, i, i % 10, i % 10);
        text += cls;
    }
    text += "staff|Staff members:\\\n"
            "\t:perm=view control:\\\n"
            "\t:days.allow=All:\\\n"
            "\t:tc=default:\n"
            "ops|Operators:\\\n"
            "\t:perm=view control configure:\\\n"
            "\t:tc=staff:\n";
    return text;
}

void evaluate(benchmark::State &state)
{
    if (!have_store() || !sandbox::write_etc("login.conf", login_conf()))
        return state.SkipWithError("no private /etc");
    char name[] = "operator", cls[] = "ops", empty[] = "";
    struct passwd pw {};
    pw.pw_name = name;
    pw.pw_passwd = empty;
    pw.pw_class = cls;
    pw.pw_gecos = empty;
    pw.pw_dir = empty;
    pw.pw_shell = empty;
    // The whole day on every day: the login is allowed.
    if (evaluate_access_time(&pw) != 0)
        return state.SkipWithError("the login was refused");
    for (auto _ : state)
        benchmark::DoNotOptimize(evaluate_access_time(&pw));
}

// The least a lookup costs: reading the file once.
void floor_readfile(benchmark::State &state, const std::string &content)
{
    if (!have_store() || !sandbox::write_etc("login.conf", content))
        return state.SkipWithError("no private /etc");
    char buf[64 * 1024];
    for (auto _ : state) {
        int fd = ::open(kLoginConf, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return state.SkipWithError("cannot open login.conf");
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
        benchmark::DoNotOptimize(buf);
    }
}

// A class of a hostile file opened and one text read from it.
void hostile(benchmark::State &state, const test::HostileLoginConf &h)
{
    if (!have_store() || !sandbox::write_etc("login.conf", h.text))
        return state.SkipWithError("no private /etc");
    for (auto _ : state) {
        login_cap_t *lc = login_getclass("a");
        const char *y = lc ? login_getcapstr(lc, "y", nullptr, nullptr) : nullptr;
        const bool right = y && y == h.y;
        login_close(lc);
        if (!right)
            return state.SkipWithError("the class gave the wrong answer");
    }
}

} // namespace

void register_access()
{
    add("access/evaluate/50", evaluate);
    add("floor/readfile/50", [](benchmark::State &state) { floor_readfile(state, login_conf()); });
    for (const test::HostileLoginConf &h : test::hostile_login_confs()) {
        add("access/hostile/" + h.name, [h](benchmark::State &state) { hostile(state, h); });
        add("floor/readfile/" + h.name, [h](benchmark::State &state) { floor_readfile(state, h.text); });
    }
}

} // namespace orvex::bench
