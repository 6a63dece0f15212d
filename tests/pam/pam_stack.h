// pam_stack.h - the PAM tests' world inside the sandbox: accounts with known
// passwords in the overlay's /etc, service files in /etc/pam.d, and the
// programs that log in through them (pamtester and our own driver), each
// run with the system log replaced by a stand-in that records it.
#ifndef ORVEX_TEST_PAM_STACK_H
#define ORVEX_TEST_PAM_STACK_H

#include "store_fixture.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex::test::pam {

// The password of every test account, and its SHA-512 hash in /etc/shadow.
inline constexpr const char *kPassword = "right-password";
inline constexpr const char *kWrong = "wrong-password";

// PAM's numeric results, as the driver prints them.
inline constexpr int kSuccess = 0, kServiceErr = 3, kPermDenied = 6, kAuthErr = 7, kUserUnknown = 10;

struct Result {
    int status = -1;  // exit status; -1 when the program did not exit
    std::string out;  // standard output and standard error together
    // The results of the driver's calls, in order ("authenticate 7" -> 7).
    std::vector<int> codes(const std::string &call = "authenticate") const;
};

// The ids a program runs with (every id of the user, no groups besides).
struct Identity {
    uid_t uid;
    gid_t gid;
};

// Runs `argv` with `input` on standard input and `env` added, as `as` when
// given (the test program must be root).
Result run(const std::vector<std::string> &argv, const std::string &input = {},
           const std::map<std::string, std::string> &env = {}, std::optional<Identity> as = std::nullopt);

// Each test starts with an empty store, the accounts alice, bob and root
// (each with kPassword), no login.conf or master.passwd, and an empty log.
class PamTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes /etc/pam.d/<service> with `lines`; "MODULE" in a line stands
    // for the built pam_orvex.so.
    void service(const std::string &name, const std::string &lines) const;
    // The usual stack: preauth, pam_unix, authfail, authsucc, with the
    // module's `options` on each of its lines, and an account phase.
    void login_service(const std::string &name, const std::string &options = "") const;
    // The same stack with the counting stand-in (COUNTER in a line) in
    // pam_unix's place, each test of a password held `wait_ms`.
    void counted_service(const std::string &name, const std::string &options = "", int wait_ms = 0) const;

    // pamtester's authenticate (or another operation) with `password`.
    Result pamtester(const std::string &service, const std::string &user, const std::string &password,
                     const std::string &operation = "authenticate") const;
    // The driver with `args` before SERVICE USER; `clock` fixes time().
    Result driver(const std::vector<std::string> &args, const std::string &service, const std::string &user,
                  long clock = 0) const;
    // `ui-util` with `args`.
    Result tool(const std::vector<std::string> &args) const;

    std::string logged() const;
    // Whether a line of `severity` (LOG_ERR, ...) that holds `part` was logged.
    bool logged_at(int severity, const std::string &part) const;
    std::map<std::string, std::string> environment() const;

    std::string capture_;
};

// The number of passwords that the counting stand-in tested in `r`.
int tested(const Result &r);

// The count stored for `user`, or -1 when the counter file has no line.
long stored_count(const std::string &user);

} // namespace orvex::test::pam

#endif
