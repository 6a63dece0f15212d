// json_reader.cpp - the strict JSON reader of json_reader.h.
#include "json_reader.h"

#include <cstring>
#include <string_view>

namespace orvex::test {

namespace {

// Strict: the text must be one JSON value (and blanks), strings valid UTF-8
// with no raw control characters; numbers are integers.
class JsonReader {
public:
    // Holds only a view of the text, so the text must outlive the reader; parse_json() reads
    // within one expression, and the returned Json owns its strings.
    explicit JsonReader(std::string_view text) : t_(text) {}

    // Parses one value, then insists that nothing but blanks follows. This end check also catches
    // leftovers that value() does not look at: "truex" matches the word true and fails here on the
    // "x".
    Json read()
    {
        Json v = value();
        blanks();
        if (i_ != t_.size())
            fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &why)
    {
        // The position is where reading stopped, which in str() is often one past the offending
        // byte, as i_ advances before the byte is judged.
        throw std::runtime_error("JSON: " + why + " at " + std::to_string(i_));
    }
    void blanks()
    {
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_]))
            ++i_;
    }
    bool take(char c)
    {
        blanks();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Like take(), skips blanks first, but a missing character ends the parse.
    void expect(char c)
    {
        if (!take(c))
            fail(std::string("expected ") + c);
    }
    bool word(std::string_view w)
    {
        if (t_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }

    // Recursive descent: the first non-blank character picks the form, and arrays and objects call
    // back into value() for their elements. On return i_ stands just past the value.
    Json value()
    {
        blanks();
        // Starts with type null, b false and n 0, which is why the branch for "null" sets nothing
        // and the one for "false" sets only the type.
        Json v;
        if (i_ >= t_.size())
            fail("end of text");
        char c = t_[i_];
        if (c == '{') {
            ++i_;
            v.type = Json::object;
            if (take('}'))
                return v;
            do {
                // str() wants the quote exactly at i_, whereas take() and expect() skip blanks
                // themselves.
                blanks();
                std::string key = str();
                expect(':');
                // A repeated key keeps its last value. After a comma another key must follow, so
                // {"a":1,} fails in str().
                v.members[key] = value();
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++i_;
            v.type = Json::array;
            if (take(']'))
                return v;
            do
                v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.type = Json::string;
            v.s = str();
        } else if (word("true")) {
            v.type = Json::boolean;
            v.b = true;
        } else if (word("false")) {
            v.type = Json::boolean;
        } else if (word("null")) {
        } else {
            // Takes an optional minus and digits. For "1.5" only the 1 is taken, and the caller
            // then fails on the ".".
            size_t start = i_;
            if (t_[i_] == '-')
                ++i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9')
                ++i_;
            if (i_ == start || (i_ == start + 1 && t_[start] == '-'))
                fail("not a value");
            v.type = Json::number;
            v.n = std::stoll(std::string(t_.substr(start, i_ - start)));
        }
        return v;
    }

    // Appends one code point in one to four bytes, six bits to each trailing byte. 0xE9 becomes C3
    // A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    void put_utf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    unsigned hex4()
    {
        // Checked first because substr() would quietly return fewer than four digits at the end of
        // the text.
        if (i_ + 4 > t_.size())
            fail("short \\u escape");
        unsigned cp = static_cast<unsigned>(std::stoul(std::string(t_.substr(i_, 4)), nullptr, 16));
        i_ += 4;
        return cp;
    }

    std::string str()
    {
        if (i_ >= t_.size() || t_[i_] != '"')
            fail("expected a string");
        ++i_;
        std::string out;
        while (true) {
            if (i_ >= t_.size())
                fail("unterminated string");
            auto c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                fail("raw control character in a string");
            if (c >= 0x80) {
                // The lead byte gives the length; stray trailing bytes (80 to BF) and the leads C0
                // and C1 give 0.
                size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
                if (len == 0 || c > 0xF4)
                    fail("invalid UTF-8");
                out += static_cast<char>(c);
                for (size_t k = 1; k < len; ++k) {
                    if (i_ >= t_.size() || (static_cast<unsigned char>(t_[i_]) & 0xC0) != 0x80)
                        fail("invalid UTF-8");
                    out += t_[i_++];
                }
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= t_.size())
                fail("unterminated escape");
            char e = t_[i_++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && word("\\u")) {
                    unsigned lo = hex4();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                put_utf8(out, cp);
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    std::string_view t_;
    // Index of the next character to read; it never passes t_.size().
    size_t i_ = 0;
};

} // namespace

Json parse_json(const std::string &text) { return JsonReader(text).read(); }

} // namespace orvex::test
