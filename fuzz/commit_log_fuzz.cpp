// commit_log_fuzz.cpp - the revision read from the commit log's first line.
//
// The input is the log's content.  The first line (at most 1023 characters,
// read as a C text) is a revision line when its first two blank-separated
// fields are "##" and "revision"; the value is the third field, cut to 127
// characters and without the newline that ends the line (a value cut to
// the buffer loses one character more, as that newline would have gone).
// The caller's buffer is a heap block of exactly 128 bytes; any other
// first line leaves it untouched.
#include "fuzz_store.h"
#include "orvex-ui-util.h"
#include "platform/paths.h"

#include <cstring>
#include <memory>
#include <string>

using namespace orvex::fuzz;

namespace {

// The result and the value that the first line of `content` gives.
std::pair<int, std::string> expected(std::string_view content)
{
    if (content.empty())
        return {1, ""};
    size_t nl = content.find('\n');
    size_t len = std::min<size_t>(nl == std::string_view::npos ? content.size() : nl + 1, 1023);
    std::string line(content.substr(0, len));
    line = line.c_str();
    auto field = [&line](size_t &at) -> std::optional<std::string> {
        if (at == std::string::npos)
            return std::nullopt;
        size_t blank = line.find(' ', at);
        std::string f = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        at = blank == std::string::npos ? std::string::npos : blank + 1;
        return f;
    };
    size_t at = 0;
    auto mark = field(at), word = field(at);
    if (!word || *mark != "##" || *word != "revision")
        return {1, ""};
    auto value = field(at);
    if (!value)
        return {0, ""};
    std::string v = value->substr(0, 127);
    if (!v.empty() && (value->size() >= 128 || v.back() == '\n'))
        v.pop_back();
    return {0, v};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view content(reinterpret_cast<const char *>(data), size);
    write_file(path_vorlane_log_commits(), content);
    auto revision = std::make_unique<char[]>(128);
    std::memset(revision.get(), 0x55, 128);
    revision[0] = '\0';
    const int rc = vyk_get_commit_revision(revision.get());
    const auto [want_rc, want] = expected(content);
    const size_t len = strnlen(revision.get(), 128);
    FUZZ_CHECK(len < 128, "the revision is not terminated within 128 bytes", content, want, "");
    FUZZ_CHECK(rc == want_rc, "vyk_get_commit_revision's result", content, std::to_string(want_rc), std::to_string(rc));
    FUZZ_CHECK(std::string(revision.get(), len) == want, "the revision", content, want, std::string(revision.get(), len));
    if (rc != 0)
        FUZZ_CHECK(std::memcmp(revision.get() + 1, std::string(127, '\x55').data(), 127) == 0,
                   "a refused log wrote into the buffer", content, "", "");
    return 0;
}
