// key_sets.h - the string sets that the ordered-set benchmarks use,
// generated deterministically (fixed seeds), so that every run and every
// implementation sees the same keys in the same orders.
//
//   ifnames  interface-like names: "ge-3/1/22.117", "xe-0/0/5:2.0", "ae12.3041"
//   paths    configuration-path-like keys of 30 to 60 bytes with long
//            shared prefixes
//   random   8 to 24 random printable bytes
//
// A set of size K holds K distinct members and K distinct misses (keys of
// the same kind that are not members).
#ifndef ORVEX_BENCH_KEY_SETS_H
#define ORVEX_BENCH_KEY_SETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::bench {

struct KeySet {
    std::vector<std::string> members, misses;
    std::vector<const char *> insert_order; // members, as generated
    std::vector<const char *> find_order;   // members, shuffled
    std::vector<const char *> miss_order;   // misses, shuffled
    std::vector<const char *> next_order;   // members and misses alternately, shuffled
    std::vector<std::string> sorted;        // members in unsigned byte order
    double mean_length = 0;                 // of the members
    uint64_t generation = 0;                // tells this set from every set made before
};

// The set of `kind` ("ifnames", "paths", "random") with `size` members.
// Only the set last asked for is kept: the benchmarks of one set run one
// after the other, and a million-key set is large.
const KeySet &key_set(const std::string &kind, size_t size);

} // namespace orvex::bench

#endif
