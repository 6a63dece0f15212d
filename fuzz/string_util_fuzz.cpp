// string_util_fuzz.cpp - s2av, s2avb and orvex_unquote_string.
//
// Input: one byte for the reserved count (-2 to 9, so also past the ten
// slots of the first block), one for the number of delimiters (1 to 4),
// the delimiters, then the text.  The text lies in a heap block of exactly
// its size, so that a read or write past it is caught.  The vector must
// hold the text pointer in each reserved slot, then exactly the tokens that
// strtok() rules give, each pointing into the text, then a null pointer at
// the index that the count reports.
#include "fuzz_store.h"
#include "orvex-ui-util.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace orvex::fuzz;

namespace {

std::vector<std::string> tokens_of(const std::string &text, const std::string &delims)
{
    std::vector<std::string> out;
    size_t i = 0;
    while ((i = text.find_first_not_of(delims, i)) != std::string::npos) {
        size_t end = std::min(text.find_first_of(delims, i), text.size());
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string show(const std::vector<std::string> &v)
{
    std::string out;
    for (const std::string &s : v)
        out += "[" + s + "]";
    return out;
}

void check_split(const std::string &text, const std::string &delims, int reserved, bool plain)
{
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    char *const str = copy.get();
    int count = -1;
    char **v = plain ? s2av(str, delims.c_str(), &count) : s2avb(str, delims.c_str(), reserved, &count);
    const std::string what = std::string(plain ? "s2av" : "s2avb") + " reserved " + std::to_string(reserved);
    if (text.empty()) {
        FUZZ_CHECK(!v && count == 0, "the empty text gives a vector", what, "null, 0", std::to_string(count));
        return;
    }
    FUZZ_CHECK(v, "no vector", text, what, "null");
    const std::vector<std::string> want = tokens_of(text, delims);
    const int slots = plain || reserved < 0 ? 0 : reserved;
    FUZZ_CHECK(count == slots + static_cast<int>(want.size()), "the count", text + " / " + delims,
               std::to_string(slots + want.size()), std::to_string(count));
    std::vector<std::string> got;
    for (int i = 0; i < slots; ++i)
        FUZZ_CHECK(v[i] == str, "a reserved slot does not hold the text", text, what, "");
    for (int i = slots; i < count; ++i) {
        FUZZ_CHECK(v[i] >= str && v[i] < str + text.size(), "a token outside the text", text, what, "");
        got.push_back(v[i]);
    }
    FUZZ_CHECK(got == want, "the tokens", text + " / " + delims, show(want), show(got));
    FUZZ_CHECK(v[count] == nullptr, "no null pointer after the last token", text, what, "");
    std::free(v);
}

void check_unquote(const std::string &text)
{
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    char *rc = orvex_unquote_string(copy.get());
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    const std::string want = quoted ? text.substr(1, text.size() - 2) : text;
    FUZZ_CHECK(rc == copy.get(), "orvex_unquote_string's result is another pointer", text, "", "");
    FUZZ_CHECK(copy.get() == want, "orvex_unquote_string", text, want, copy.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int reserved = data[0] % 12 - 2;
    const size_t ndelims = data[1] % 4 + 1;
    if (size < 2 + ndelims)
        return 0;
    std::string delims;
    for (size_t i = 0; i < ndelims; ++i)
        if (data[2 + i] != 0)
            delims += static_cast<char>(data[2 + i]);
    const std::string input(reinterpret_cast<const char *>(data + 2 + ndelims), size - 2 - ndelims);
    const std::string text(input.c_str());

    check_split(text, delims, reserved, false);
    check_split(text, delims, 0, true);
    check_unquote(text);
    if (orvex_unquote_string(nullptr) != nullptr)
        std::abort();
    return 0;
}
