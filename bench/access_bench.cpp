// access_bench.cpp - the login-window decision against reading its
// login-class database.
//
//   access/evaluate/50   evaluate_access_time for a user whose class is the
//                        last of a 50-class /etc/login.conf and inherits
//                        through two tc= (ops -> staff -> default)
//   floor/readfile/50    open, read whole and close that login.conf
//
// /etc/login.conf is written into the program's private overlay of /etc.
#include "bench.h"

#include "orvex-ui-util.h"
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

void floor_readfile(benchmark::State &state)
{
    if (!have_store() || !sandbox::write_etc("login.conf", login_conf()))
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

} // namespace

void register_access()
{
    add("access/evaluate/50", evaluate);
    add("floor/readfile/50", floor_readfile);
}

} // namespace orvex::bench
