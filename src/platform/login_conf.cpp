// login_conf.cpp - the login-class database: reading /etc/login.conf,
// resolving a record's inheritance, and looking capabilities up in it.
//
// The file is read into one buffer and scanned once, from the top and only
// as far as the lookups need: a record is noted by its names field and
// where its lines lie.  A record that the class and its tc= chain name has
// its fields split once, as views into that buffer, and each of its tc=
// resolved once, however often the record is taken in.  Inheritance puts
// the fields of a tc= record in place of the tc= field, so that a lookup
// can simply take the first field that defines a name: that is what makes
// definitions before a tc= win over inherited ones.  A record taken in a
// second time adds no field of its own: every field it would add stands
// already before, where it was first taken in, and the first definition
// wins.  So a lookup costs no more than reading the file, whatever its
// records take in: the fields of the class are at most the file's text,
// and taking in a record again is a walk over its fields already split.
#include "fd.h"
#include "platform/login_cap.h"
#include "platform/pwd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr const char *kLoginConf = "/etc/login.conf";
constexpr const char *kDefaultClass = "default";
// Inheritance deeper than this is refused, as is a record that expands to
// more fields than any real class has: a loop-free but branching set of
// tc= records could otherwise grow without bound.
constexpr size_t kMaxDepth = 32;
constexpr size_t kMaxFields = 10000;
// Nor may a class take in more tc= records than this, counting each time a
// record is taken in: records that name the next one twice, 31 deep, hold
// no field at all but would be expanded 2^31 times.
constexpr size_t kMaxInclusions = 10000;
// Each field taken raises the count of fields or of inclusions, so a record
// is never read past this many fields: the one after would come after a
// limit has been passed.
constexpr size_t kMaxItems = kMaxFields + kMaxInclusions + 1;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool has_content(std::string_view s)
{
    for (char c : s)
        if (!is_blank(c))
            return true;
    return false;
}

// Where the field that starts at `from` in `s` ends: its first colon that
// no backslash escapes, or the end of `s`.  A backslash escapes the
// character after it, so a colon is escaped when the run of backslashes
// before it, back to the field's start, is odd.
size_t field_end(std::string_view s, size_t from)
{
    for (size_t at = from; at < s.size();) {
        const void *colon = std::memchr(s.data() + at, ':', s.size() - at);
        if (!colon)
            break;
        const size_t k = static_cast<size_t>(static_cast<const char *>(colon) - s.data());
        size_t backslashes = 0;
        while (k - backslashes > from && s[k - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return k;
        at = k + 1;
    }
    return s.size();
}

// The file's text with padding around it: the scan for line ends reads a
// few bytes before and after the bytes it looks at.
class Text {
public:
    static constexpr size_t kPad = 16;

    // Reads the whole file; false with errno set when it cannot be read.
    // Only a regular file is read (platform::open_regular).
    bool read(const char *path)
    {
        platform::Fd fd = platform::open_regular(path);
        if (!fd)
            return false;
        // Room for a file that one read brings in, so that it is copied
        // once.
        buf_.reserve(kPad + 16384 + kPad);
        buf_.assign(kPad, '\0');
        if (!platform::read_all(fd.get(), buf_))
            return false;
        buf_.append(kPad, '\0');
        return true;
    }

    std::string_view view() const noexcept { return std::string_view(buf_).substr(kPad, buf_.size() - 2 * kPad); }

private:
    std::string buf_;
};

// The next physical line of `text` from `pos` (which moves past it), without
// its newline and without one carriage return before that.
std::string_view physical_line(std::string_view text, size_t &pos)
{
    const size_t rest = text.size() - pos;
    const void *nl = std::memchr(text.data() + pos, '\n', rest);
    const size_t len = nl ? static_cast<size_t>(static_cast<const char *>(nl) - (text.data() + pos)) : rest;
    std::string_view line = text.substr(pos, len);
    pos += nl ? len + 1 : len;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// What a physical line gives its logical line.  A line goes on when it ends
// in an odd number of backslashes (an even number is a run of escaped
// backslashes), and loses the one that continues it; the line that
// continues another loses its leading blanks.
struct Segment {
    std::string_view text;
    bool continues;
};

Segment segment_of(std::string_view line, bool continuation)
{
    if (continuation)
        while (!line.empty() && is_blank(line.front()))
            line.remove_prefix(1);
    size_t backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\')
        ++backslashes;
    const bool continues = backslashes % 2 == 1;
    if (continues)
        line.remove_suffix(1);
    return {line, continues};
}

// Reads the fields of one record: its logical line, split at the colons
// that are not escaped, from the physical lines [begin, end) of the text.
// Fields of nothing but blanks (what continuation lines leave between two
// colons) are skipped, and the logical line's leading blanks do not count.
// A field is a view into the text, or, when it runs on into the next
// physical line, into a scratch copy of its pieces.
//
// Splitting each physical line on its own gives the same fields as
// splitting the joined line: a line that goes on ends in whole escape pairs
// (its odd run of backslashes lost one), so no pair spans two lines.
class FieldReader {
public:
    FieldReader(std::string_view text, size_t begin, size_t end) : text_(text.substr(0, end)), pos_(begin)
    {
        next_segment(false);
        while (!seg_.empty() && is_blank(seg_.front()))
            seg_.remove_prefix(1);
    }

    // The next field with content; the view lasts until the next call.
    bool next(std::string_view &field)
    {
        while (!done_) {
            // Empty fields, a colon at a field's start, pass at once.
            size_t empty = 0;
            while (empty < seg_.size() && seg_[empty] == ':')
                ++empty;
            seg_.remove_prefix(empty);
            read_field(field);
            if (has_content(field))
                return true;
        }
        return false;
    }

    // Whether the last field came from two lines or more, and so lives in
    // the reader's scratch copy.
    bool copied() const noexcept { return copied_; }

private:
    void next_segment(bool continuation)
    {
        Segment s = segment_of(physical_line(text_, pos_), continuation);
        seg_ = s.text;
        more_ = s.continues && pos_ < text_.size();
    }

    // The next field, blank or not.
    void read_field(std::string_view &field)
    {
        bool spanning = false;
        scratch_.clear();
        for (;;) {
            const size_t i = field_end(seg_, 0);
            if (i < seg_.size()) {
                std::string_view piece = seg_.substr(0, i);
                seg_.remove_prefix(i + 1);
                copied_ = spanning;
                if (spanning)
                    scratch_.append(piece);
                field = spanning ? std::string_view(scratch_) : piece;
                return;
            }
            // The field runs to the end of this physical line.
            if (!more_) {
                done_ = true;
                copied_ = spanning;
                if (spanning)
                    scratch_.append(seg_);
                field = spanning ? std::string_view(scratch_) : seg_;
                return;
            }
            scratch_.append(seg_);
            spanning = true;
            next_segment(true);
        }
    }

    std::string_view text_;
    size_t pos_;
    std::string_view seg_;
    bool more_ = false;
    bool done_ = false;
    bool copied_ = false;
    std::string scratch_;
};

// One field of a record as it is split once: a field to take as it
// stands, or a tc= with the record it names.
struct Item {
    static constexpr long kField = -2;
    static constexpr long kMissing = -1;

    std::string_view text; // the field, escapes as written
    long parent;           // kField; for a tc=, the record or kMissing
};

// Names with the answers that were found for them: the few of a class and
// a short tc= chain side by side, and a map once there are more.
class Answers {
public:
    const long *find(std::string_view name) const
    {
        if (map_.empty()) {
            for (const auto &[known, answer] : few_)
                if (known == name)
                    return &answer;
            return nullptr;
        }
        auto found = map_.find(name);
        return found == map_.end() ? nullptr : &found->second;
    }
    void add(std::string_view name, long answer)
    {
        if (map_.empty() && few_.size() < kFew) {
            few_.emplace_back(name, answer);
            return;
        }
        if (map_.empty())
            map_.insert(few_.begin(), few_.end());
        map_.emplace(name, answer);
    }

private:
    static constexpr size_t kFew = 8;
    std::vector<std::pair<std::string_view, long>> few_;
    std::unordered_map<std::string_view, long> map_;
};

// The database as far as it has been scanned: records in file order, each
// with its names field and the range of its physical lines, and the fields
// of those that have been asked for.  `text` is a Text's view, padded
// around.
class Database {
public:
    explicit Database(std::string_view text) : text_(text)
    {
        records_.reserve(64);
        items_.reserve(64);
    }

    // The first record that carries `name`, or -1.  Records seen before
    // are searched first; the scan of the text goes on only past them.
    // Every name asked for is remembered with its answer (a record's tc=
    // may name the same record ten thousand times),
    // and once the records seen before have been searched more than twice
    // over, they are indexed by name.  So no name costs more than its
    // share of one scan.
    long find(std::string_view name)
    {
        if (name.empty() || name.find('|') != std::string_view::npos)
            return -1; // no record's name is empty or holds a '|'
        if (const long *known = asked_.find(name))
            return *known;
        const long found = search(name);
        asked_.add(name, found);
        return found;
    }

    // The fields of record `index` after its names, split on the first
    // call, with each tc= resolved: the items [first, last) of item().
    // They stay the same while the database lives, whatever is scanned or
    // split after; a reference from item() lasts only until the next split.
    std::pair<size_t, size_t> items(size_t index)
    {
        if (!records_[index].split)
            split(index);
        const Record &r = records_[index];
        return {r.first_item, r.first_item + r.items};
    }
    const Item &item(size_t k) const { return items_[k]; }

    // Marks record `index` as taken into the class; true the first time.
    bool take(size_t index) { return !std::exchange(records_[index].taken, true); }

private:
    struct Record {
        std::string_view names; // '|'-separated, escapes as written
        size_t begin, end;      // its physical lines in the text
        size_t first_item = 0;  // its fields in items_, once split
        size_t items = 0;
        bool split = false;
        bool taken = false;
    };

    // Splits the fields of record `index`, at most kMaxItems of them, into
    // items_.  Nothing else is split meanwhile (find() only scans), so
    // they lie together.
    void split(size_t index)
    {
        FieldReader reader(text_, records_[index].begin, records_[index].end);
        std::string_view field;
        reader.next(field); // the names
        const size_t first = items_.size();
        while (items_.size() - first < kMaxItems && reader.next(field)) {
            if (reader.copied())
                field = kept_.emplace_back(field);
            if (field.substr(0, 3) == "tc=") {
                const long parent = find(field.substr(3));
                items_.push_back({field.substr(3), parent});
            } else {
                items_.push_back({field, Item::kField});
            }
        }
        Record &r = records_[index];
        r.first_item = first;
        r.items = items_.size() - first;
        r.split = true;
    }

    long search(std::string_view name)
    {
        if (!indexed_ && searched_ > 2 * records_.size() + 256)
            build_index();
        if (indexed_) {
            if (auto found = index_.find(name); found != index_.end())
                return static_cast<long>(found->second);
        } else {
            searched_ += records_.size();
            for (size_t i = 0; i < records_.size(); ++i)
                if (carries(records_[i].names, name))
                    return static_cast<long>(i);
        }
        while (scan_next())
            if (carries(records_.back().names, name))
                return static_cast<long>(records_.size() - 1);
        return -1;
    }

    // From now on names are looked up in the index: the records scanned
    // so far go in, and every one scanned after.  The first record of a
    // name keeps it.
    void build_index()
    {
        indexed_ = true;
        for (size_t i = 0; i < records_.size(); ++i)
            add_to_index(i);
    }

    void add_to_index(size_t index)
    {
        const std::string_view names = records_[index].names;
        for (size_t from = 0;;) {
            const size_t bar = find_bar(names, from);
            index_.try_emplace(names.substr(from, bar - from), index);
            if (bar == names.size())
                return;
            from = bar + 1;
        }
    }

    // Whether `names` holds `name` (not empty, without '|') as one of its
    // '|'-separated names.  `names` lies in the padded text or in kept_,
    // so sixteen bytes past its end may be read.
    static bool carries(std::string_view names, std::string_view name)
    {
        for (size_t from = 0;;) {
            const size_t bar = find_bar(names, from);
            if (bar - from == name.size() && std::memcmp(names.data() + from, name.data(), name.size()) == 0)
                return true;
            if (bar == names.size())
                return false;
            from = bar + 1;
        }
    }

    // The first '|' of `names` from `from` on, or its size.
    static size_t find_bar(std::string_view names, size_t from)
    {
#if defined(__SSE2__)
        const __m128i bar = _mm_set1_epi8('|');
        for (size_t i = from; i < names.size(); i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(names.data() + i));
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(here, bar));
            if (mask != 0)
                return std::min(names.size(), i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))));
        }
        return names.size();
#else
        const size_t found = names.find('|', from);
        return found == std::string_view::npos ? names.size() : found;
#endif
    }

    // Notes the next record of the text; false at its end.  Comment lines
    // (a '#' first, where no line is being continued) are no records, nor
    // is a logical line without a field.
    bool scan_next()
    {
        while (pos_ < text_.size()) {
            const size_t begin = pos_;
            if (text_[begin] == '#') {
                const void *nl = std::memchr(text_.data() + begin, '\n', text_.size() - begin);
                pos_ = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text_.data()) + 1 : text_.size();
                continue;
            }
            pos_ = logical_end(begin);
            std::string_view names = names_on_first_line(begin);
            if (names.empty()) {
                // The names field is not plainly on the record's first
                // line: let the reader join the lines.
                FieldReader reader(text_, begin, pos_);
                if (!reader.next(names))
                    continue;
                if (reader.copied()) {
                    // Kept, padded like the text (see carries()).
                    std::string &copy = kept_.emplace_back(names);
                    copy.append(Text::kPad, '\0');
                    names = std::string_view(copy).substr(0, names.size());
                }
            }
            records_.push_back({names, begin, pos_, 0, 0, false, false});
            if (indexed_)
                add_to_index(records_.size() - 1);
            return true;
        }
        return false;
    }

    // Where the logical line that starts at `begin` ends: after the first
    // newline whose line does not go on, or at the end of the text.
    size_t logical_end(size_t begin) const
    {
        for (size_t from = begin;;) {
            const size_t nl = next_end_candidate(from);
            if (nl >= text_.size())
                return text_.size();
            if (!goes_on(nl))
                return nl + 1;
            from = nl + 1;
        }
    }

    // Whether the physical line that ends with the newline at `nl` goes on
    // in the next one: it ends (before one carriage return) in an odd run
    // of backslashes.  The character before a line is a newline or the
    // padding, never a backslash, so the run stays within the line.
    bool goes_on(size_t nl) const
    {
        const char *p = text_.data() + nl;
        if (nl > 0 && p[-1] == '\r')
            --p;
        size_t backslashes = 0;
        while (p - backslashes > text_.data() && p[-1 - static_cast<long>(backslashes)] == '\\')
            ++backslashes;
        return backslashes % 2 == 1;
    }

    // The first newline from `from` on that may end a logical line, or a
    // position at or past the end of the text.  A newline right after a
    // single backslash (one after another character) always goes on, and
    // is passed over sixteen bytes at a time; goes_on() decides the rest.
    size_t next_end_candidate(size_t from) const
    {
#if defined(__SSE2__)
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i backslash = _mm_set1_epi8('\\');
        const char *data = text_.data();
        for (size_t i = from; i < text_.size(); i += 16) {
            // Reads up to two bytes before and fifteen past the text: the
            // padding around it (see Text).
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
            const __m128i one = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i - 1));
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i - 2));
            const __m128i single = _mm_andnot_si128(_mm_cmpeq_epi8(two, backslash), _mm_cmpeq_epi8(one, backslash));
            const int mask = _mm_movemask_epi8(_mm_andnot_si128(single, _mm_cmpeq_epi8(here, newline)));
            if (mask != 0)
                return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
        return text_.size();
#else
        const void *nl = std::memchr(text_.data() + from, '\n', text_.size() - from);
        return nl ? static_cast<size_t>(static_cast<const char *>(nl) - text_.data()) : text_.size();
#endif
    }

    // The names field of the record at `begin` when it stands whole on the
    // first line: from the first character that is not a blank to the
    // first colon that no backslash escapes.  Empty when it does not (a
    // line that starts with a colon, or whose names go on in the next
    // line), which the reader then works out.
    std::string_view names_on_first_line(size_t begin) const
    {
        const char *data = text_.data();
        size_t start = begin;
        while (start < text_.size() && is_blank(data[start]))
            ++start;
        if (start == text_.size() || data[start] == ':')
            return {};
        for (size_t i = first_special(start); i < text_.size(); ++i) {
            const char c = data[i];
            if (c == ':')
                return text_.substr(start, i - start);
            if (c == '\n')
                return {};
            if (c == '\\') {
                // An escape pair, unless the backslash may end the line.
                if (i + 1 == text_.size() || data[i + 1] == '\n' || data[i + 1] == '\r')
                    return {};
                ++i;
            }
        }
        return {};
    }

    // The first ':', newline or backslash from `from` on, or a position at
    // or past the end of the text.
    size_t first_special(size_t from) const
    {
#if defined(__SSE2__)
        const __m128i colon = _mm_set1_epi8(':');
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i backslash = _mm_set1_epi8('\\');
        for (size_t i = from; i < text_.size(); i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text_.data() + i));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, colon), _mm_cmpeq_epi8(here, newline)),
                                             _mm_cmpeq_epi8(here, backslash));
            const int mask = _mm_movemask_epi8(hit);
            if (mask != 0)
                return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
        return text_.size();
#else
        return from;
#endif
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::vector<Record> records_;
    std::vector<Item> items_; // the split fields of every record split
    // Names and fields that were joined from several lines.
    std::deque<std::string> kept_;
    Answers asked_;
    size_t searched_ = 0; // records compared with a name, not counting the scan
    bool indexed_ = false;
    std::unordered_map<std::string_view, size_t> index_;
};

// One class being put together: its fields so far, each followed by ':',
// how many fields it has come to (counting those of records taken in more
// than once, which are not written again), how many tc= records were taken
// in, and the records being expanded (to tell a loop).
struct Expansion {
    std::string fields;
    size_t count = 0;
    size_t inclusions = 0;
    std::vector<size_t> chain;
};

// Appends record `index`'s fields to `e.fields`, with every tc= replaced by
// the fields of the record it names.  Returns 0, or an errno value.  A
// record taken in before is walked again all the same, for its count, its
// inclusions and its depth, which decide whether the class opens; it only
// adds no text.
int expand(Database &db, size_t index, Expansion &e)
{
    if (e.chain.size() >= kMaxDepth)
        return ELOOP;
    for (size_t seen : e.chain)
        if (seen == index)
            return ELOOP;
    e.chain.push_back(index);
    const bool first = db.take(index);
    const auto [from, to] = db.items(index);
    for (size_t k = from; k < to; ++k) {
        const Item item = db.item(k); // a copy: expand() may split more
        if (item.parent != Item::kField) {
            if (item.parent == Item::kMissing)
                return ENOENT;
            if (++e.inclusions > kMaxInclusions)
                return E2BIG;
            if (int rc = expand(db, static_cast<size_t>(item.parent), e); rc != 0)
                return rc;
        } else {
            if (first)
                e.fields.append(item.text).push_back(':');
            ++e.count;
        }
        if (e.count > kMaxFields)
            return E2BIG;
    }
    e.chain.pop_back();
    return 0;
}

// An open class as handed out: the caller's login_cap_t is the base of
// this, and login_close() deletes it.  The class owns its name, its fields
// and every text that login_getcapstr() decoded from them (as the system's
// login-class library has it, the caller never frees one).  A text is kept
// by where its field lies in the fields, so asking again for it gives the
// same text and memory stays bounded by the fields; the map's nodes never
// move, so a text handed out stays where it is until the class closes.
struct OpenClass : login_cap_t {
    OpenClass(std::string_view klass, std::string fields) : login_cap_t{}, name(klass), cap(std::move(fields))
    {
        lc_class = name.data();
        lc_cap = cap.data();
    }
    OpenClass(const OpenClass &) = delete;
    OpenClass &operator=(const OpenClass &) = delete;

    std::string name;
    std::string cap;
    std::unordered_map<size_t, std::string> texts; // by offset of the field's value in `cap`
};

OpenClass *open_class_of(login_cap_t *lc) { return static_cast<OpenClass *>(lc); }

// std::bad_alloc reaches the caller's handler.
login_cap_t *make_record(std::string_view klass, std::string fields) { return new OpenClass(klass, std::move(fields)); }

// Takes the next field off a record's stored fields (joined by ':', escapes
// intact), ending it where the reader of the file does.
std::string_view next_field(std::string_view &rest)
{
    const size_t end = field_end(rest, 0);
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    return field;
}

struct Lookup {
    enum { absent, cancelled, found } state = absent;
    std::string_view value; // after the type character
};

// The first field that defines `cap` with the type character `type` ('='
// for a text, '#' for a number, 0 for a boolean) or cancels it ("cap@").
Lookup find_cap(const login_cap_t *lc, std::string_view cap, char type)
{
    if (!lc || !lc->lc_cap || cap.empty())
        return {};
    std::string_view rest = lc->lc_cap;
    while (!rest.empty()) {
        std::string_view field = next_field(rest);
        if (field.substr(0, cap.size()) != cap)
            continue;
        std::string_view tail = field.substr(cap.size());
        if (tail == "@")
            return {Lookup::cancelled, {}};
        if (type == 0 && tail.empty())
            return {Lookup::found, tail};
        if (type != 0 && !tail.empty() && tail.front() == type)
            return {Lookup::found, tail.substr(1)};
    }
    return {};
}

// Decodes the escapes of a text capability.
std::string decode(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // The characters up to the next escape stand for themselves.
        size_t plain = i;
        while (plain < raw.size() && raw[plain] != '^' && raw[plain] != '\\')
            ++plain;
        out.append(raw.substr(i, plain - i));
        if (plain == raw.size())
            break;
        i = plain;
        char c = raw[i];
        if (c == '^' && i + 1 < raw.size()) {
            out += static_cast<char>(raw[++i] & 037);
            continue;
        }
        if (c != '\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        c = raw[++i];
        switch (c) {
        case 'E': case 'e': out += '\033'; break;
        case 'n': case 'N': out += '\n'; break;
        case 'r': case 'R': out += '\r'; break;
        case 't': case 'T': out += '\t'; break;
        case 'b': case 'B': out += '\b'; break;
        case 'f': case 'F': out += '\f'; break;
        case 'c': case 'C': out += ':'; break;
        default:
            if (c >= '0' && c <= '7') {
                int v = 0;
                for (int n = 0; n < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7'; ++n, ++i)
                    v = v * 8 + (raw[i] - '0');
                --i;
                out += static_cast<char>(v);
            } else {
                out += c; // \\, \^, \: and any other character stand for themselves
            }
        }
    }
    return out;
}

} // namespace

extern "C" login_cap_t *login_getclass(const char *name)
{
    try {
        Text text;
        if (!text.read(kLoginConf))
            return nullptr;
        Database db(text.view());
        std::string_view klass = name && *name ? name : kDefaultClass;
        long index = db.find(klass);
        if (index < 0) {
            klass = kDefaultClass;
            index = db.find(klass);
        }
        if (index < 0) {
            errno = ENOENT;
            return nullptr;
        }
        Expansion e;
        if (int rc = expand(db, static_cast<size_t>(index), e); rc != 0) {
            errno = rc;
            return nullptr;
        }
        return make_record(klass, std::move(e.fields));
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
}

extern "C" login_cap_t *login_getpwclass(const struct passwd *pwd)
{
    const char *name = pwd ? pwd->pw_class : nullptr;
    if (!pwd || pwd->pw_uid != 0)
        return login_getclass(name);
    // Uid 0: its own class when login.conf has it, otherwise "root" before
    // "default".  A class of its own that cannot be opened stays an error
    // instead of falling back to another record.
    if (name && *name) {
        login_cap_t *lc = login_getclass(name);
        if (!lc || std::strcmp(lc->lc_class, name) == 0)
            return lc;
        login_close(lc);
    }
    return login_getclass("root");
}

extern "C" void login_close(login_cap_t *lc)
{
    if (!lc)
        return;
    delete open_class_of(lc);
}

extern "C" const char *login_getcapstr(login_cap_t *lc, const char *cap, const char *def, const char *error)
{
    try {
        if (!lc || !cap)
            return error;
        Lookup text = find_cap(lc, cap, '=');
        if (text.state != Lookup::found)
            return def;
        OpenClass &oc = *open_class_of(lc);
        const size_t at = static_cast<size_t>(text.value.data() - oc.cap.data());
        auto found = oc.texts.find(at);
        if (found == oc.texts.end())
            found = oc.texts.emplace(at, decode(text.value)).first;
        return found->second.c_str();
    } catch (const std::bad_alloc &) {
        return error;
    }
}

extern "C" long long login_getcapnum(login_cap_t *lc, const char *cap, long long def, long long error)
{
    if (!lc || !cap)
        return error;
    Lookup number = find_cap(lc, cap, '#');
    if (number.state != Lookup::found)
        return def;
    std::string digits(number.value);
    if (digits.empty())
        return error;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(digits.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return error;
    return v;
}

extern "C" int login_getcapbool(login_cap_t *lc, const char *cap, int def)
{
    if (!cap)
        return def;
    Lookup flag = find_cap(lc, cap, 0);
    return flag.state == Lookup::found ? 1 : flag.state == Lookup::cancelled ? 0 : def;
}
