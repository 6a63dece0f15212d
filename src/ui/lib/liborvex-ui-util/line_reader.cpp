// line_reader.cpp - the line reader: the file read whole in as few reads as
// its size needs, then whole lines, or fixed pieces of them, found in place.
#include "line_reader.h"
#include "sys_io.h"

#include <cstring>
#include <sys/types.h>

namespace orvex {

bool LineReader::load()
{
    loaded_ = true;
    // The size is only a guess at what is left to read (the offset may be
    // past the start, or the file may grow): reading goes on to the end.
    off_t size = 0;
    size_t cap = sys::fstat_size(fd_, &size) == 0 && size > 0 ? static_cast<size_t>(size) + 1 : 64 * 1024;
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
    }
    std::memset(buf_.get() + len_, 0, kPad);
    newlines_ = newline_bits(buf_.get());
    return len_ > 0;
}

} // namespace orvex
