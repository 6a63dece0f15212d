// conf_file.cpp - the read of the module's configuration file.  It names
// no store path: the store's files are opened by the store alone.
#include "conf_file.h"

#include "options.h"
#include "regular_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::pam {

ConfText read_conf_file(const std::string &path, bool named)
{
    ConfText conf;
    auto bad = [&](const std::string &why) {
        conf.problem = why;
        return conf;
    };
    RegularFile file = open_regular_file(path.c_str());
    if (file.state == RegularFile::State::cannot_open) {
        if (file.error != ENOENT || named)
            return bad(std::strerror(file.error));
        return conf;
    }
    conf.found = true;
    if (file.state == RegularFile::State::cannot_examine)
        return bad(std::strerror(file.error));
    if (file.state == RegularFile::State::not_regular)
        return bad("it is not a regular file");
    const UniqueFd &fd = file.fd;
    const struct stat &st = file.st;
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return bad("another user than root may write it");
    const std::string too_large = "it is larger than " + std::to_string(kMaxConfSize) + " bytes";
    if (static_cast<uint64_t>(st.st_size) > kMaxConfSize)
        return bad(too_large);
    // One byte more than allowed tells a file that grew since fstat.
    std::string text(kMaxConfSize + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return bad(std::strerror(errno));
        if (n == 0)
            break;
        const size_t asked = text.size() - got;
        got += static_cast<size_t>(n);
        // A regular file's read comes short only at its end: no second
        // read to hear it.
        if (static_cast<size_t>(n) < asked)
            break;
    }
    if (got > kMaxConfSize)
        return bad(too_large);
    text.resize(got);
    conf.text = std::move(text);
    return conf;
}

} // namespace orvex::pam
