// line_reader.cpp - the line reader: whole lines, or fixed pieces of them,
// from a descriptor through the library's system-call seam.
#include "line_reader.h"
#include "sys_io.h"

#include <algorithm>
#include <cstring>
#include <sys/types.h>

namespace orvex {

bool LineReader::fill()
{
    if (eof_ || error_)
        return false;
    if (pos_ > 0) {
        std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    constexpr size_t chunk = 64 * 1024;
    if (cap_ - len_ < chunk) {
        size_t cap = std::max(2 * cap_, len_ + chunk);
        std::unique_ptr<char[]> bigger(new char[cap]);
        if (len_)
            std::memcpy(bigger.get(), buf_.get(), len_);
        buf_ = std::move(bigger);
        cap_ = cap;
    }
    ssize_t n = sys::read(fd_, buf_.get() + len_, cap_ - len_);
    if (n <= 0) {
        if (n < 0)
            error_ = true;
        else
            eof_ = true;
        return false;
    }
    len_ += static_cast<size_t>(n);
    return true;
}

bool LineReader::next(std::string_view &line)
{
    size_t scanned = 0; // bytes after pos_ known to hold no newline
    for (;;) {
        std::string_view rest(buf_.get() + pos_, len_ - pos_);
        size_t nl = rest.find('\n', scanned);
        size_t len = nl == std::string_view::npos ? std::string_view::npos : nl + 1;
        if (piece_ && (len == std::string_view::npos ? rest.size() >= piece_ : len > piece_))
            len = piece_;
        if (len == std::string_view::npos && (eof_ || error_ || !fill())) {
            // End of the file: what is left is a last line without newline.
            rest = std::string_view(buf_.get() + pos_, len_ - pos_);
            if (rest.empty())
                return false;
            len = rest.size();
        } else if (len == std::string_view::npos) {
            scanned = rest.size();
            continue;
        }
        rest = std::string_view(buf_.get() + pos_, len_ - pos_);
        line = rest.substr(0, len);
        pos_ += len;
        return true;
    }
}

} // namespace orvex
