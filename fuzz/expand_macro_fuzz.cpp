// expand_macro_fuzz.cpp - ui_expand_macro over every buffer size.
//
// The input is the template, its first 256 bytes (it is expanded once per
// buffer size; longer ones reach no other path).  Its expansion into a
// buffer large enough for it must return 0; then, for every size from 0 to
// two bytes beyond that expansion, a heap buffer of exactly that size must
// hold the expansion's first size - 1 bytes, terminated, and the result
// must be -1 exactly when the expansion does not fit with its terminator.
// A template without an opening brace expands to itself.
#include "fuzz_store.h"
#include "orvex-ui-util.h"

#include <cstring>
#include <memory>
#include <string>

using namespace orvex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string tmpl(reinterpret_cast<const char *>(data), std::min<size_t>(size, 256));
    tmpl = tmpl.c_str();

    // Each character of the template gives at most two of the output.
    const size_t room = 2 * tmpl.size() + 1;
    auto big = std::make_unique<char[]>(room);
    FUZZ_CHECK(ui_expand_macro(tmpl.c_str(), big.get(), room) == 0, "a large buffer is reported full", tmpl, "0",
               "-1");
    const size_t used = strnlen(big.get(), room);
    FUZZ_CHECK(used < room, "the expansion is not terminated", tmpl, "", "");
    const std::string full(big.get(), used);
    if (tmpl.find('{') == std::string::npos)
        FUZZ_CHECK(full == tmpl, "a template without macros changed", tmpl, tmpl, full);

    for (size_t n = 0; n <= full.size() + 2; ++n) {
        auto buf = std::make_unique<char[]>(n); // exactly n bytes: no slack to write into
        if (n > 0)
            std::memset(buf.get(), 0x55, n);
        const int rc = ui_expand_macro(tmpl.c_str(), buf.get(), n);
        const int want_rc = full.size() >= n ? -1 : 0;
        FUZZ_CHECK(rc == want_rc, "the result for a buffer size", tmpl, std::to_string(n) + " -> " + std::to_string(want_rc),
                   std::to_string(rc));
        if (n == 0)
            continue;
        const size_t len = strnlen(buf.get(), n);
        FUZZ_CHECK(len < n, "the output is not terminated within its buffer", tmpl, std::to_string(n), "");
        const std::string want = full.substr(0, std::min(full.size(), n - 1));
        FUZZ_CHECK(std::string(buf.get(), len) == want, "the output cut to a buffer size", tmpl, want,
                   std::string(buf.get(), len));
    }
    return 0;
}
