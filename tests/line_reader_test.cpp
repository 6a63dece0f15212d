// line_reader_test.cpp - the line reader's three ways through a file
// (next(), each() and each_from_end()) held to one plain reference, on
// lines around the store's 611-character piece, with and without a final
// newline, with NUL bytes, from a regular file and from a pipe, and mixed:
// some lines by next() first, a visit that stops, next() after it.
#include "line_reader.h"
#include "line_reference.h"
#include "unique_fd.h"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The reference's lines of `content`, as texts.
Lines reference(std::string_view content, size_t piece)
{
    Lines out;
    for (std::string_view line : orvex::test::reference_lines(content, piece))
        out.emplace_back(line);
    return out;
}

// What a run of the reader gave, step by step.
struct Reading {
    Lines lines;       // in the order the reader gave them
    bool stopped = false;
    Lines after;       // what next() gave after the visit
};

enum class Way { next, each, each_from_end };

// `skip` lines by next(), then the rest by `way` (stopping after `stop`
// lines when it is not -1), then next() to the end.
Reading read(const std::string &content, bool pipe, size_t piece, Way way, size_t skip, long stop)
{
    Reading run;
    orvex::UniqueFd fd = orvex::test::line_source(content, pipe);
    EXPECT_TRUE(fd);
    orvex::LineReader reader(fd.get(), piece);
    std::string_view line;
    for (size_t i = 0; i < skip && reader.next(line); ++i)
        run.lines.emplace_back(line);
    long visited = 0;
    auto visit = [&](std::string_view l) {
        run.lines.emplace_back(l);
        return visited++ == stop;
    };
    if (way == Way::each)
        run.stopped = reader.each(visit);
    else if (way == Way::each_from_end)
        run.stopped = reader.each_from_end(visit);
    while (reader.next(line))
        run.after.emplace_back(line);
    EXPECT_FALSE(reader.error());
    return run;
}

// What the reference says that run must give.
Reading expected(const Lines &ref, Way way, size_t skip, long stop)
{
    Reading run;
    skip = std::min(skip, ref.size());
    run.lines.assign(ref.begin(), ref.begin() + static_cast<long>(skip));
    Lines rest(ref.begin() + static_cast<long>(skip), ref.end());
    if (way == Way::next) {
        run.after = rest;
        return run;
    }
    if (way == Way::each_from_end)
        std::reverse(rest.begin(), rest.end());
    // The visit stops the reader on line `stop` when there is one.
    run.stopped = stop >= 0 && static_cast<size_t>(stop) < rest.size();
    const size_t visited = run.stopped ? static_cast<size_t>(stop) + 1 : rest.size();
    run.lines.insert(run.lines.end(), rest.begin(), rest.begin() + static_cast<long>(visited));
    // each() leaves next() after the last line it visited; each_from_end()
    // leaves the reader at the end of the file.
    if (way == Way::each)
        run.after.assign(rest.begin() + static_cast<long>(visited), rest.end());
    return run;
}

// Lines for the messages: each one's length, whether it holds a NUL, and
// its newline.
std::string shape(const Lines &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += std::to_string(l.size()) + (l.find('\0') != std::string::npos ? "(nul)" : "") +
               (!l.empty() && l.back() == '\n' ? "\\n " : " ");
    return out;
}

// Contents around the piece: a first line that moves the next one across
// the 64-byte blocks of the search, then a line of a length around 611, 612
// and 1222 (with or without a NUL byte in it), then an ending: none (the
// file ends without a newline), a newline, a newline and a short last line
// without one, or an empty line.
std::vector<std::string> contents()
{
    std::vector<std::string> out = {"", "\n", "\n\n", std::string(1, '\0'), std::string("a\0\nb", 4)};
    for (size_t first : {0, 1, 63, 64, 65, 610, 611})
        for (size_t len : {1, 63, 64, 65, 610, 611, 612, 613, 1221, 1222, 1223, 1833})
            for (const char *end : {"", "\n", "\nz", "\n\n"})
                for (bool nul : {false, true}) {
                    std::string text = first ? std::string(first - 1, 'f') + "\n" : "";
                    std::string line(len, 'x');
                    if (nul) {
                        line[0] = '\0';
                        line[len / 2] = '\0';
                        line[len - 1] = '\0';
                    }
                    out.push_back(text + line + end);
                }
    return out;
}

TEST(LineReader, EveryWayGivesTheReferencesLines)
{
    for (const std::string &content : contents())
        for (size_t piece : {size_t{611}, size_t{0}})
            for (bool pipe : {false, true}) {
                const Lines ref = reference(content, piece);
                const size_t n = ref.size();
                for (Way way : {Way::next, Way::each, Way::each_from_end})
                    for (size_t skip : {size_t{0}, size_t{1}, n > 1 ? n - 1 : 0})
                        for (long stop : {-1L, 0L, 1L, static_cast<long>(n / 2), static_cast<long>(n) - 1}) {
                            if (way == Way::next && stop != -1)
                                continue;
                            const Reading got = read(content, pipe, piece, way, skip, stop);
                            const Reading want = expected(ref, way, skip, stop);
                            const std::string what = "content " + shape(ref) + "piece " + std::to_string(piece) +
                                                     (pipe ? " pipe" : " file") + " way " +
                                                     std::to_string(static_cast<int>(way)) + " skip " +
                                                     std::to_string(skip) + " stop " + std::to_string(stop);
                            ASSERT_TRUE(got.lines == want.lines)
                                << what << "\n got " << shape(got.lines) << "\nwant " << shape(want.lines);
                            ASSERT_EQ(got.stopped, want.stopped) << what;
                            ASSERT_TRUE(got.after == want.after)
                                << what << "\n got after " << shape(got.after) << "\nwant after " << shape(want.after);
                        }
            }
}

} // namespace
