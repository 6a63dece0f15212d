// demo.cpp - the lock-out cycle, played step by step in a private sandbox:
// failed logins counted, the account locked, listed and checked, the lock
// running out, and an operator's lock and early unlock.
//
// Each step is a command line of this tool, run in this process and shown
// with its output and the events it emitted.  The demo checks every step's
// exit status and events, so it fails loudly when the cycle does not work.
#include "families.h"
#include "sandbox.h"
#include "system_log.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <ctime>
#include <string>
#include <vector>

namespace orvex::tool {

namespace {

constexpr const char *kLocked = "LIBVYK_LOGIN_ACCOUNT_LOCKED";
constexpr const char *kUnlocked = "LIBVYK_LOGIN_ACCOUNT_UNLOCKED";
constexpr const char *kNothingLocked = "LIBVYK_LOGIN_ACCOUNTS_NOT_LOCKED";

struct Step {
    std::vector<std::string> args; // after "ui-util"
    int status;                    // the exit status it must end with
    std::vector<std::string> events;
    bool show_status = false;
};

std::string joined(const std::vector<std::string> &words, const char *separator)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : separator) + w;
    return out;
}

class Demo {
public:
    void say(const char *text) { std::printf("\n%s\n", text); }

    void run(const Step &step)
    {
        std::printf("$ ui-util %s\n", joined(step.args, " ").c_str());
        std::fflush(stdout);
        int status = dispatch(root_command(), step.args);
        std::fflush(stderr);
        std::vector<std::string> events = system_log::take_shown_events();
        if (step.show_status || status != step.status)
            std::printf("  (exit status %d)\n", status);
        std::fflush(stdout);
        all_events_.insert(all_events_.end(), events.begin(), events.end());
        if (status != step.status || events != step.events)
            mismatches_.push_back("'ui-util " + joined(step.args, " ") + "' ended with exit status " +
                                  std::to_string(status) + " and events [" + joined(events, ", ") +
                                  "], not " + std::to_string(step.status) + " and [" +
                                  joined(step.events, ", ") + "]");
    }

    // Waits until the library's clock, time(), shows the next second.
    static void next_second()
    {
        const time_t start = time(nullptr);
        const struct timespec pause = {0, 5'000'000};
        while (time(nullptr) == start)
            nanosleep(&pause, nullptr);
    }

    int finish()
    {
        std::printf("\n%zu events were emitted: %s.\n", all_events_.size(), joined(all_events_, ", ").c_str());
        if (mismatches_.empty()) {
            std::printf("The cycle worked end to end.  The sandbox goes away with this process.\n");
            return kExitOk;
        }
        for (const std::string &m : mismatches_)
            std::fprintf(stderr, "ui-util demo: %s\n", m.c_str());
        return kExitFailed;
    }

private:
    std::vector<std::string> all_events_;
    std::vector<std::string> mismatches_;
};

// The sandbox's /etc/passwd as it stands, "" when it cannot be read.
static std::string read_passwd()
{
    std::ifstream in("/etc/passwd");
    std::ostringstream text;
    text << in.rdbuf();
    std::string passwd = text.str();
    if (!passwd.empty() && passwd.back() != '\n')
        passwd += '\n';
    return passwd;
}

int run_demo(const Invocation &inv)
{
    // Before anything touches the store: from here on /var/db is a tmpfs
    // of this process's own.
    if (std::string why = sandbox::enter(); !why.empty())
        return inv.failure("cannot make the private sandbox (" + why + "); the demo runs only there");
    system_log::show_instead_of_logging();
    // The demo's users, in the sandbox's own /etc: a failed login is
    // counted only for an account.
    if (!sandbox::write_etc("passwd", read_passwd() + "alice:x:1501:1501::/nonexistent:/usr/sbin/nologin\n"
                                                      "bob:x:1502:1502::/nonexistent:/usr/sbin/nologin\n"))
        return inv.failure("cannot add the demo's accounts to the sandbox's /etc/passwd");

    std::printf("The lock-out cycle, from the first failed login to the automatic unlock.\n"
                "It runs in a private sandbox, a mount namespace with its own tmpfs on\n"
                "/var/db: the machine's store is not touched, and the events are shown\n"
                "here instead of being logged.\n");
    Demo demo;

    demo.say("A login program records each failed login of alice.  The third reaches\n"
             "the threshold (--deny, default 3) and locks the account out; this lock\n"
             "lasts 0 minutes, to the end of the current second (--unlock-time, which\n"
             "takes 90s, 15m, 2h, 1d or never; a bare number is minutes; default 10m).");
    // Steps up to the check all fall within one second of the clock.
    Demo::next_second();
    const std::vector<std::string> fail_alice = {"lockout", "fail", "alice", "--unlock-time", "0"};
    demo.run({fail_alice, 0, {}});
    demo.run({fail_alice, 0, {}});
    demo.run({fail_alice, 0, {kLocked}});

    demo.say("The lock, as an operator sees it:");
    demo.run({{"lockout", "list"}, 0, {}});
    demo.run({{"lockout", "count", "--json"}, 0, {}});
    demo.run({{"lockout", "check", "alice"}, 1, {}, true});

    demo.say("Once the second has passed, the lock has run out.  'check' only looks: it\n"
             "says that the lock is still stored, and leaves it, with alice's count, for\n"
             "whoever wants to see it.");
    Demo::next_second();
    demo.run({{"lockout", "check", "alice"}, 0, {}, true});
    demo.run({{"lockout", "list"}, 0, {}});

    demo.say("The next failed login finds the lock expired, removes it and forgets\n"
             "alice's failed logins, so the count starts again at 1:");
    demo.run({{"lockout", "fail", "alice"}, 0, {kUnlocked}});

    demo.say("An operator locks bob out for 10 minutes, then unlocks him early;\n"
             "unlocking every account then finds nothing left to unlock.");
    demo.run({{"lockout", "lock", "bob", "10m"}, 0, {kLocked}});
    demo.run({{"lockout", "check", "bob", "--json"}, 1, {}, true});
    demo.run({{"lockout", "unlock", "bob"}, 0, {kUnlocked}});
    demo.run({{"lockout", "unlock", "--all"}, 0, {kNothingLocked}});
    return demo.finish();
}

} // namespace

const Command &demo_command()
{
    static const Command demo{
        "demo", "", "play the lock-out cycle in a private sandbox",
        "Counts failed logins of a user until the account is locked out, lists and\n"
        "checks the lock, lets it run out and counts again, then locks and unlocks\n"
        "another account, showing each command, its output and the events it\n"
        "emitted.  Everything\n"
        "happens in a mount namespace of the demo's own, with a tmpfs on /var/db:\n"
        "the machine's store and system log are not touched.  Takes about two\n"
        "seconds; exit status 0 when every step behaved as it should.",
        {}, 0, 0, run_demo};
    return demo;
}

} // namespace orvex::tool
