// string_util.cpp - splitting a text into an argument vector in place, and
// removing one pair of surrounding double quotes.
//
// The vector is one heap array (released by the caller with a single free):
// `reserved` leading slots that hold the text pointer as placeholders, then
// the tokens, which point into the caller's text, then a null pointer.
#include "export.h"
#include "orvex-ui-util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvex::text {

namespace {

// The vector grows in steps of this many slots.
constexpr size_t kStep = 10;

struct FreeDeleter {
    void operator()(char **v) const { std::free(v); }
};

// An argument vector under construction, released unless handed out.
class ArgVector {
public:
    // Room for `slots` pointers, rounded up to whole steps (at least one).
    bool reserve(size_t slots) { return grow_to((slots + kStep - 1) / kStep * kStep); }

    // Stores `p` at the next index, growing by one step when the vector is
    // full, so that the slot it goes into always exists.
    bool push(char *p)
    {
        if (size_ == capacity_ && !grow_to(capacity_ + kStep))
            return false;
        slots_.get()[size_++] = p;
        return true;
    }

    size_t size() const { return size_; }
    char **release() { return slots_.release(); }

private:
    bool grow_to(size_t capacity)
    {
        if (capacity <= capacity_)
            return true;
        auto *grown = static_cast<char **>(std::realloc(slots_.get(), capacity * sizeof(char *)));
        if (!grown)
            return false; // the old block stays owned and is released
        (void)slots_.release();
        slots_.reset(grown);
        capacity_ = capacity;
        return true;
    }

    std::unique_ptr<char *, FreeDeleter> slots_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Splits `str` at the characters of `delims` as strtok() does (runs of
// delimiters separate tokens and make no empty ones), but with a scanning
// position of its own, so that it neither disturbs nor is disturbed by a
// caller's strtok() scan or another thread.
char **split(char *str, const char *delims, int reserved, int *count)
{
    size_t slots = reserved > 0 ? static_cast<size_t>(reserved) : 0;
    ArgVector v;
    // Ten slots at first, as many more as a larger reserved count needs: a
    // count of nine or more, which leaves the first ten no room for the
    // tokens and the null pointer, grows the vector rather than writing past
    // it.
    if (!v.reserve(slots + 1))
        return nullptr;
    for (size_t i = 0; i < slots; ++i)
        v.push(str); // within the room reserved above
    char *state = nullptr;
    for (char *tok = strtok_r(str, delims, &state); tok; tok = strtok_r(nullptr, delims, &state))
        if (!v.push(tok))
            return nullptr;
    size_t n = v.size();
    if (!v.push(nullptr))
        return nullptr;
    if (count)
        *count = static_cast<int>(n);
    return v.release();
}

} // namespace

} // namespace orvex::text

// The vector of `str`'s tokens after `reserved` placeholder slots (a negative
// count acts as 0), or null for a null or empty text and when allocating
// fails; *count (if given) receives the reserved count plus the number of
// tokens, or 0 when the result is null.  The text is cut in place.  A null
// text or delimiter set sets errno to EINVAL, the text then untouched.
ORVEX_EXPORT char **s2avb(char *str, const char *delims, int reserved, int *count) noexcept
{
    if (count)
        *count = 0;
    if (!str || !delims) {
        errno = EINVAL;
        return nullptr;
    }
    if (!*str)
        return nullptr;
    return orvex::text::split(str, delims, reserved, count);
}

ORVEX_EXPORT char **s2av(char *str, const char *delims, int *count) noexcept
{
    return s2avb(str, delims, 0, count);
}

// Removes one pair of double quotes that stand at both ends of `str`, in
// place; anything else is left as it is.  Returns `str`.
ORVEX_EXPORT char *orvex_unquote_string(char *str) noexcept
{
    if (!str)
        return str;
    size_t n = std::strlen(str);
    if (n >= 2 && str[0] == '"' && str[n - 1] == '"') {
        std::memmove(str, str + 1, n - 2);
        str[n - 2] = '\0';
    }
    return str;
}
