// line_reader.cpp - the line reader: the file read whole in as few reads as
// its size needs, then whole lines, or fixed pieces of them, found in place.
#include "line_reader.h"
#include "sys_io.h"

#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

namespace orvex {

bool LineReader::load()
{
    loaded_ = true;
    // The size is only a guess at what is left to read (the offset may be
    // past the start, or the file may grow): reading goes on to the end.
    // The first read asks for one byte more than the size, so that a
    // regular file of that size comes in one read: a read of a regular
    // file that brings less than it asked for has met the end of the file.
    // Only when it brings exactly the size is that taken as the end
    // without a second read.  A size hint is the caller's own fstat of a
    // regular file (the store's open checks it), so it needs no second one.
    bool regular = size_hint_ >= 0;
    off_t found = size_hint_;
    if (!regular) {
        struct stat st;
        regular = sys::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        found = regular ? st.st_size : 0;
    }
    const bool sized = found > 0;
    const size_t size = sized ? static_cast<size_t>(found) : 0;
    size_t cap = sized ? size + 1 : 64 * 1024;
    buf_.reset(new char[cap + kPad]);
    for (;;) {
        if (len_ == cap) {
            size_t bigger = 2 * cap;
            std::unique_ptr<char[]> grown(new char[bigger + kPad]);
            std::memcpy(grown.get(), buf_.get(), len_);
            buf_ = std::move(grown);
            cap = bigger;
        }
        ssize_t n = sys::read(fd_, buf_.get() + len_, cap - len_);
        if (n < 0) {
            error_ = true;
            break;
        }
        if (n == 0)
            break;
        len_ += static_cast<size_t>(n);
        if (regular && len_ == size)
            break; // the whole size, and less than was asked for: the end
    }
    std::memset(buf_.get() + len_, 0, kPad);
    newlines_ = newline_bits(buf_.get());
    return len_ > 0;
}

} // namespace orvex
