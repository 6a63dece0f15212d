// in_child.h - running one step of a test in a child process, so that a
// crash or a hang of the library shows as a failed case, with what the
// step logged, instead of ending or stopping the whole test program.
#ifndef ORVEX_TEST_IN_CHILD_H
#define ORVEX_TEST_IN_CHILD_H

#include "recorder.h"
#include "child_output.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvex::test {

struct ChildOutcome {
    bool finished = false; // the step returned (no crash, no hang)
    int signal = 0;        // what ended the child otherwise
    std::string result;    // what the step returned
    std::vector<std::string> log; // the syslog lines of priority LOG_ERR or worse

    // "result" when it finished, otherwise how the child ended.
    std::string summary() const
    {
        if (finished)
            return result;
        return signal == SIGALRM ? "hung" : "killed by signal " + std::to_string(signal);
    }
};

// Runs `step` in a child that is stopped after `timeout` seconds.  The
// child starts with no records; its result and its error lines come back
// through a pipe.
inline ChildOutcome in_child(const std::function<std::string()> &step, unsigned timeout = 10)
{
    ChildOutcome out;
    int fds[2];
    if (pipe(fds) != 0)
        return out;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGALRM, SIG_DFL);
        alarm(timeout);
        clear_records();
        std::string text = step();
        for (const LogLine &l : log_lines())
            if (l.priority <= 3)
                text.append(1, '\0').append(l.text);
        const char *p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0)
                _exit(1);
            p += n;
            left -= static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    const std::string text = drain(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
        return out;
    }
    out.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    size_t start = 0;
    for (bool first = true;; first = false) {
        size_t end = text.find('\0', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first)
            out.result = piece;
        else
            out.log.push_back(piece);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// Whether `line` names `path` itself (not a longer path that begins with
// it, such as the store's temporary file).
inline bool names_path(const std::string &line, const std::string &path)
{
    for (size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) {
        size_t end = at + path.size();
        if (end == line.size() || (line[end] != '+' && line[end] != '/' && line[end] != '-'))
            return true;
    }
    return false;
}

} // namespace orvex::test

#endif
