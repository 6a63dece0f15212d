// key_sets.cpp - deterministic generation of the benchmarks' string sets.
#include "key_sets.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <unordered_set>

namespace orvex::bench {

namespace {

// Plain modulo draws: the same numbers with every standard library.
class Draw {
public:
    explicit Draw(uint64_t seed) : rng_(seed) {}
    uint64_t below(uint64_t n) { return rng_() % n; }
    // The shuffles in generate() draw from this same engine, so they carry on from where the key
    // draws stopped.
    std::mt19937_64 &engine() { return rng_; }

private:
    std::mt19937_64 rng_;
};

std::string ifname(Draw &d)
{
    char s[64];
    int n;
    uint64_t kind = d.below(100);
    // One draw from 0 to 99 picks the form: 0-69 a media port, 70-84 "ae", 85-94 "irb", 95-99
    // "lo0".
    if (kind < 70) {
        static const char *const media[] = {"ge", "xe", "et"};
        n = std::snprintf(s, sizeof s, "%s-%u/%u/%u", media[d.below(3)], unsigned(d.below(16)), unsigned(d.below(4)),
                          unsigned(d.below(48)));
        if (d.below(10) == 0)
            n += std::snprintf(s + n, sizeof s - n, ":%u", unsigned(d.below(4)));
    } else if (kind < 85) {
        n = std::snprintf(s, sizeof s, "ae%u", unsigned(d.below(512)));
    } else {
        n = std::snprintf(s, sizeof s, "%s", kind < 95 ? "irb" : "lo0");
    }
    // n is the length written so far, so the unit number, 0 to 16385, lands over the terminating
    // null.
    std::snprintf(s + n, sizeof s - n, ".%u", unsigned(d.below(16386)));
    return s;
}

std::string path(Draw &d)
{
    static const char *const roots[] = {
        "configuration/interfaces/",
        "configuration/protocols/bgp/group/",
        "configuration/policy-options/policy-statement/",
        "configuration/firewall/family/inet/filter/",
        "configuration/routing-instances/",
        "configuration/system/login/user/",
        "configuration/class-of-service/interfaces/",
        "configuration/security/zones/security-zone/",
    };
    static const char *const words[] = {"unit", "family", "inet", "address", "term", "from", "then",
                                        "neighbor", "export", "import", "peer", "vlan", "policer", "prefix-list"};
    const size_t length = 30 + d.below(31);
    std::string s = roots[d.below(std::size(roots))];
    while (s.size() < length) {
        s += words[d.below(std::size(words))];
        if (d.below(2)) {
            char number[8];
            std::snprintf(number, sizeof number, "-%u", unsigned(d.below(1000)));
            s += number;
        }
        s += '/';
    }
    // Cuts the key to exactly the drawn 30 to 60 bytes, often in mid-word. A root can be longer
    // than that by itself: at length 30 the policy-statement root adds no words and ends as
    // "configuration/policy-options/p".
    s.resize(length);
    return s;
}

std::string random_bytes(Draw &d)
{
    std::string s(8 + d.below(17), ' ');
    // 32 + 0..94 gives the codes 32 to 126, so no key holds a null byte and c_str() shows it
    // whole.
    for (char &c : s)
        c = static_cast<char>(' ' + d.below(95));
    return s;
}

std::unique_ptr<KeySet> generate(const std::string &kind, size_t size)
{
    std::string (*one)(Draw &);
    uint64_t seed;
    if (kind == "ifnames") {
        one = ifname;
        seed = 0x1f0a11;
    } else if (kind == "paths") {
        one = path;
        seed = 0x9a7b5;
    } else if (kind == "random") {
        one = random_bytes;
        seed = 0x7a2d0;
    } else {
        throw std::invalid_argument("no key set " + kind);
    }
    Draw d(seed ^ size);

    static uint64_t generations;
    auto set = std::make_unique<KeySet>();
    set->generation = ++generations;
    // Shared by both fills, so a miss can equal neither a member nor another miss.
    std::unordered_set<std::string> seen;
    seen.reserve(2 * size);
    auto fill = [&](std::vector<std::string> &out) {
        out.reserve(size);
        // Duplicates are drawn again, so the kind must be able to yield 2 * size distinct keys for
        // both fills to end.
        while (out.size() < size) {
            std::string k = one(d);
            if (seen.insert(k).second)
                out.push_back(std::move(k));
        }
    };
    fill(set->members);
    fill(set->misses);

    double total = 0;
    for (const std::string &k : set->members) {
        // These pointers lead into the set's own strings, so members and misses must not change
        // from here on.
        set->insert_order.push_back(k.c_str());
        total += static_cast<double>(k.size());
    }
    set->mean_length = total / static_cast<double>(size);
    set->find_order = set->insert_order;
    for (const std::string &k : set->misses)
        set->miss_order.push_back(k.c_str());
    // Even places take a member and odd ones a miss: size 4 gives member 0, miss 1, member 2, miss
    // 3.
    for (size_t i = 0; i < size; ++i)
        set->next_order.push_back(i % 2 ? set->miss_order[i] : set->insert_order[i]);
    // The three shuffles share one engine, so swapping them would change the orders.
    std::shuffle(set->find_order.begin(), set->find_order.end(), d.engine());
    std::shuffle(set->miss_order.begin(), set->miss_order.end(), d.engine());
    std::shuffle(set->next_order.begin(), set->next_order.end(), d.engine());
    set->sorted = set->members; // std::string compares bytes as unsigned
    std::sort(set->sorted.begin(), set->sorted.end());
    return set;
}

} // namespace

// The reference holds only until a call with another kind or size, which destroys the set.
const KeySet &key_set(const std::string &kind, size_t size)
{
    static std::string cached_kind;
    static size_t cached_size;
    static std::unique_ptr<KeySet> cached;
    if (!cached || cached_kind != kind || cached_size != size) {
        // Freed first so that two large sets are never held together; if generate() throws, the
        // empty pointer makes the next call try again.
        cached.reset();
        cached = generate(kind, size);
        cached_kind = kind;
        cached_size = size;
    }
    return *cached;
}

} // namespace orvex::bench
