// line_reader_fuzz.cpp - the line reader's three ways through a file
// (next(), each() and each_from_end()) against a plain reference.
//
// The input is four bytes of choices, then the file's content:
//   byte 0  bits 0-1: the piece (611, whole lines, 1 to 70 characters
//           from byte 1, 611); bit 2: a pipe instead of a regular file;
//           bit 3: the file's size handed in as the hint; bits 4-5: the
//           way after the lines skipped (next(), each(), each_from_end(),
//           each() again)
//   byte 1  the lines first taken by next(); with the small piece, also
//           its length
//   byte 2  the line on which the visit stops (255: none)
//   byte 3  the offset the descriptor stands at when the reader starts
// Every line must be the plain reference's (tests/support/line_reference.h),
// each followed by 64 readable bytes;
// the visit's result and what next() gives after it must be as the header
// of the reader says.
#include "fuzz_store.h"
#include "line_reader.h"
#include "line_reference.h"
#include "unique_fd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace orvex::fuzz;

namespace {

using Lines = std::vector<std::string_view>;

std::string show(const Lines &lines)
{
    std::string out;
    for (std::string_view l : lines)
        out += std::to_string(l.size()) + (!l.empty() && l.back() == '\n' ? "\\n " : " ");
    return out;
}

// The 64 bytes after a line must be readable (AddressSanitizer sees them).
void touch_after(std::string_view line)
{
    volatile char sum = 0;
    for (size_t i = 0; i < 64; ++i)
        sum = static_cast<char>(sum + line.data()[line.size() + i]);
    (void)sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t options = data[0], skip_byte = data[1], stop_byte = data[2];
    std::string_view content(reinterpret_cast<const char *>(data) + 4, size - 4);
    static constexpr size_t kPieces[] = {611, 0, 0, 611};
    size_t piece = kPieces[options & 3];
    if ((options & 3) == 2)
        piece = 1 + skip_byte % 70;
    // A pipe holds 64 KiB before a writer waits.
    const bool pipe = (options & 4) != 0 && content.size() <= 65536;
    const int way = (options >> 4) & 3;
    // A pipe cannot seek: it starts at its first byte.
    const size_t offset = pipe ? 0 : std::min<size_t>(data[3], content.size());
    const size_t skip = skip_byte;
    const long stop = stop_byte == 255 ? -1 : stop_byte;

    orvex::UniqueFd fd = orvex::test::line_source(content, pipe);
    if (!fd)
        return 0;
    if (!pipe && ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset))
        return 0;
    const off_t hint = !pipe && (options & 8) != 0 ? static_cast<off_t>(content.size()) : -1;
    orvex::LineReader reader(fd.get(), piece, hint);

    const Lines ref = orvex::test::reference_lines(content.substr(offset), piece);
    Lines got;
    std::string_view line;
    for (size_t i = 0; i < skip && reader.next(line); ++i) {
        touch_after(line);
        got.push_back(line);
    }
    long visited = 0;
    auto visit = [&](std::string_view l) {
        touch_after(l);
        got.push_back(l);
        return visited++ == stop;
    };
    bool stopped = false;
    if (way == 1 || way == 3)
        stopped = reader.each(visit);
    else if (way == 2)
        stopped = reader.each_from_end(visit);
    Lines after;
    while (reader.next(line)) {
        touch_after(line);
        after.push_back(line);
    }
    FUZZ_CHECK(!reader.error(), "a read error on a file that reads", content, "", "");

    // What the reference says.
    const size_t skipped = std::min(skip, ref.size());
    Lines want(ref.begin(), ref.begin() + static_cast<long>(skipped));
    Lines rest(ref.begin() + static_cast<long>(skipped), ref.end());
    Lines want_after;
    bool want_stopped = false;
    if (way == 0) {
        want_after = rest;
    } else {
        if (way == 2)
            std::reverse(rest.begin(), rest.end());
        want_stopped = stop >= 0 && static_cast<size_t>(stop) < rest.size();
        const size_t n = want_stopped ? static_cast<size_t>(stop) + 1 : rest.size();
        want.insert(want.end(), rest.begin(), rest.begin() + static_cast<long>(n));
        if (way != 2)
            want_after.assign(rest.begin() + static_cast<long>(n), rest.end());
    }
    FUZZ_CHECK(got == want, "the lines", content, show(want), show(got));
    FUZZ_CHECK(stopped == want_stopped, "whether the visit stopped the reader", content,
               want_stopped ? "stopped" : "ran to the end", stopped ? "stopped" : "ran to the end");
    FUZZ_CHECK(after == want_after, "the lines of next() after the visit", content, show(want_after), show(after));
    return 0;
}
