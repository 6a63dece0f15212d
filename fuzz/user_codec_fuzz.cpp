// user_codec_fuzz.cpp - the store key of a user name and its decoding.
//
// The input is read both as an encoded text, which must decode within the
// decoder's 257 bytes, and as a user name, whose key must be the printf
// "%d " form of its first 127 bytes and decode back to them wherever the
// decoder reads the whole key.  Both outputs go to heap buffers of exactly
// the documented size, so that a write past them is caught.
#include "fuzz_store.h"
#include "orvex-ui-util.h"

#include <cstring>
#include <memory>
#include <string>

using namespace orvex::fuzz;

namespace {

std::string decode(const std::string &text)
{
    auto out = std::make_unique<char[]>(LOGIN_LOCK_USER_MAX);
    std::memset(out.get(), 0x55, LOGIN_LOCK_USER_MAX);
    login_lock_get_user(out.get(), text.c_str());
    size_t len = strnlen(out.get(), LOGIN_LOCK_USER_MAX);
    FUZZ_CHECK(len < LOGIN_LOCK_USER_MAX, "decoded name not terminated within 257 bytes", text, "", "");
    return std::string(out.get(), len);
}

std::string encode(const std::string &name)
{
    auto out = std::make_unique<char[]>(LOGIN_LOCK_HEXUSER_SIZE);
    std::memset(out.get(), 0x55, LOGIN_LOCK_HEXUSER_SIZE);
    login_lock_get_hexuser(out.get(), name.c_str());
    size_t len = strnlen(out.get(), LOGIN_LOCK_HEXUSER_SIZE);
    FUZZ_CHECK(len < LOGIN_LOCK_HEXUSER_SIZE, "key not terminated within 636 bytes", name, "", "");
    return std::string(out.get(), len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string text(input.c_str()); // as a C text: up to its first NUL

    // As an encoded text: any text decodes, to at most 256 bytes.
    const std::string name = decode(text);

    // As a user name: the key is the "%d " form of the first 127 bytes.
    const std::string key = encode(text);
    const std::string want = key_of(text);
    FUZZ_CHECK(key == want, "key differs from the printf form", text, want, key);

    // The decoder reads the first 511 characters: a key that fits comes back
    // whole; a longer one gives the name's leading bytes, where only the last
    // can differ (its number was cut).
    const std::string back = decode(key);
    const std::string head = text.substr(0, 127);
    if (key.size() <= 511) {
        FUZZ_CHECK(back == head, "name does not survive its key", text, head, back);
    } else {
        FUZZ_CHECK(!back.empty() && back.size() <= head.size() &&
                       head.compare(0, back.size() - 1, back, 0, back.size() - 1) == 0,
                   "a long key decodes to other leading bytes", text, head, back);
    }

    // Whatever a text decodes to is a name whose key decodes to it again,
    // where that key can be read whole.
    const std::string rekey = encode(name);
    if (name.size() <= 127 && rekey.size() <= 511)
        FUZZ_CHECK(decode(rekey) == name, "decoded name is not stable", text, name, decode(rekey));
    return 0;
}
