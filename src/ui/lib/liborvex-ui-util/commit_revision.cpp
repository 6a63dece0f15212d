// commit_revision.cpp - the revision that the first line of the system's
// commit log records:
//
//   ## revision <value>
//
// Fields are separated by single blanks (two blanks make an empty field; a
// tab is no separator).  Only the first line is read, and at most 1023
// characters of it.
#include "export.h"
#include "orvex-ui-util.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace orvex::revision {

namespace {

constexpr size_t kLineBuffer = 1024;
constexpr size_t kRevisionBuffer = 128; // the caller's buffer, at least

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// Copies `src` into the `size` bytes at `dst`, cut to size - 1 characters
// and terminated; returns the length of `src`, so a result of size or more
// tells that the copy was cut.
size_t copy_bounded(char *dst, const char *src, size_t size)
{
    size_t n = std::strlen(src);
    size_t keep = n < size ? n : size - 1;
    std::memcpy(dst, src, keep);
    dst[keep] = '\0';
    return n;
}

// Fills `revision` from the third field of `line` (the first line of the
// log, cut in place); false when the line is not a revision line, leaving
// `revision` untouched.
bool parse_first_line(char *line, char *revision)
{
    char *rest = line;
    const char *mark = strsep(&rest, " ");
    const char *word = strsep(&rest, " ");
    if (!word || std::strcmp(mark, "##") != 0 || std::strcmp(word, "revision") != 0)
        return false;
    if (!rest)
        return true; // "## revision" and nothing after it: no value
    const char *value = strsep(&rest, " ");
    size_t length = copy_bounded(revision, value, kRevisionBuffer);
    // The value carries the line's newline when it ends the line.  Drop that
    // newline; a value too long for the buffer is cut by one character more,
    // as the newline would have been.  A value that a blank ends, or that
    // ends the file without a newline, keeps its last character.
    size_t kept = std::strlen(revision);
    if (kept > 0 && (length >= kRevisionBuffer || revision[kept - 1] == '\n'))
        revision[kept - 1] = '\0';
    return true;
}

} // namespace

} // namespace orvex::revision

// 0 when the commit log's first line is a revision line ("## revision"),
// with its value (if any) in `revision`; 1 for a null buffer, a log that
// cannot be opened or read, or another first line, `revision` then being
// untouched.  `revision` has room for 128 bytes and holds "" on entry.
ORVEX_EXPORT int vyk_get_commit_revision(char *revision) noexcept
{
    if (!revision) {
        errno = EINVAL;
        return 1;
    }
    orvex::revision::UniqueFile log(std::fopen(path_vorlane_log_commits(), "re"));
    if (!log)
        return 1;
    char line[orvex::revision::kLineBuffer];
    if (!std::fgets(line, sizeof line, log.get()))
        return 1;
    return orvex::revision::parse_first_line(line, revision) ? 0 : 1;
}
