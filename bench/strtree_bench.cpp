// strtree_bench.cpp - the string tree (str_tree_* on the PATRICIA tree
// service) against three ordered sets of strings: std::set, Abseil's B-tree
// and JudySL.  Each does the same work through its own interface.
//
//   <impl>/insert/K      build a set of K keys from empty (in generation order)
//   <impl>/find/K        look every member up, in random order
//   <impl>/miss/K        look K keys up that are not members
//   <impl>/next/K        the successor of K keys, members and misses mixed,
//                        returned as a heap copy (as str_tree_find_next does)
//   <impl>/walk/K        every member in order into an array
//                        (str_tree_add_array)
//   <impl>/delete_all/K  empty a set of K keys
//
// One iteration of insert, walk and delete_all handles all K keys; one of
// find, miss and next asks at most 100,000 of its queries (for a million
// keys, a random tenth).  The counter `keys` says how many, and the table
// divides by it.  The million-key benchmarks run three repetitions.  The insert
// benchmarks also count what a set of K keys keeps allocated, through the
// program's allocator (heap_counter.h): bytes_per_key is what was
// requested, heap_bytes_per_key what the C library's allocator holds for it
// (its chunk headers and rounding added).
#include "bench.h"
#include "heap_counter.h"
#include "key_sets.h"

#include "orvex-ui-util.h"
#include "platform/patricia.h"

#include <Judy.h>
#include <absl/container/btree_set.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::bench {

namespace {

// ---- the four sets, behind one shape -------------------------------------
// insert(key), find(key) -> bool, next(key) -> whether a successor was
// found (its heap copy is made and released), walk(out) -> count,
// clear().  The successor query is checked against a sorted copy of the
// members before anything is timed (check_next).

class StrTree {
public:
    StrTree() { str_tree_init(&root_); }
    ~StrTree() { clear(); }
    StrTree(const StrTree &) = delete;
    StrTree &operator=(const StrTree &) = delete;

    void insert(const char *k) { str_tree_add(&root_, k); }
    bool find(const char *k) { return str_tree_find(&root_, k); }
    bool next(const char *k, std::string *seen = nullptr)
    {
        char *s = str_tree_find_next(&root_, k);
        if (seen && s)
            *seen = s;
        std::free(s);
        return s != nullptr;
    }
    size_t walk(std::vector<const char *> &out) { return static_cast<size_t>(str_tree_add_array(&root_, out.data())); }
    void clear() { str_tree_delete_all(&root_); }

private:
    struct patricia_root root_;
};

class StdSet {
public:
    void insert(const char *k) { set_.emplace(k); }
    bool find(const char *k) { return set_.find(std::string_view(k)) != set_.end(); }
    bool next(const char *k, std::string *seen = nullptr)
    {
        auto it = set_.upper_bound(std::string_view(k));
        if (it == set_.end())
            return false;
        char *s = strdup(it->c_str());
        if (seen)
            *seen = s;
        std::free(s);
        return true;
    }
    size_t walk(std::vector<const char *> &out)
    {
        size_t n = 0;
        for (const std::string &s : set_)
            out[n++] = s.c_str();
        return n;
    }
    void clear() { set_.clear(); }

private:
    std::set<std::string, std::less<>> set_; // std::less<> looks string_views up without a copy
};

class AbslBtree {
public:
    void insert(const char *k) { set_.emplace(k); }
    bool find(const char *k) { return set_.find(absl::string_view(k)) != set_.end(); }
    bool next(const char *k, std::string *seen = nullptr)
    {
        auto it = set_.upper_bound(absl::string_view(k));
        if (it == set_.end())
            return false;
        char *s = strdup(it->c_str());
        if (seen)
            *seen = s;
        std::free(s);
        return true;
    }
    size_t walk(std::vector<const char *> &out)
    {
        size_t n = 0;
        for (const std::string &s : set_)
            out[n++] = s.c_str();
        return n;
    }
    void clear() { set_.clear(); }

private:
    absl::btree_set<std::string> set_;
};

class JudySl {
public:
    JudySl() = default;
    ~JudySl() { clear(); }
    JudySl(const JudySl &) = delete;
    JudySl &operator=(const JudySl &) = delete;

    void insert(const char *k)
    {
        PPvoid_t value = JudySLIns(&array_, reinterpret_cast<const uint8_t *>(k), PJE0);
        *value = reinterpret_cast<void *>(1);
    }
    bool find(const char *k) { return JudySLGet(array_, reinterpret_cast<const uint8_t *>(k), PJE0) != nullptr; }
    bool next(const char *k, std::string *seen = nullptr)
    {
        // JudySLNext turns the index it is given into the key it found.
        std::strcpy(reinterpret_cast<char *>(index_), k);
        if (!JudySLNext(array_, index_, PJE0))
            return false;
        char *s = strdup(reinterpret_cast<const char *>(index_));
        if (seen)
            *seen = s;
        std::free(s);
        return true;
    }
    // JudySL keeps no key bytes to point at: the walk rebuilds each key in
    // its index and hands out the key's value slot instead.
    size_t walk(std::vector<const char *> &out)
    {
        size_t n = 0;
        index_[0] = 0;
        for (PPvoid_t v = JudySLFirst(array_, index_, PJE0); v; v = JudySLNext(array_, index_, PJE0))
            out[n++] = reinterpret_cast<const char *>(v);
        return n;
    }
    void clear() { JudySLFreeArray(&array_, PJE0); }

private:
    Pvoid_t array_ = nullptr;
    uint8_t index_[256]; // longer than any key of the sets
};

// ---- the benchmarks -----------------------------------------------------

template <class Set>
void fill(Set &set, const KeySet &keys)
{
    for (const char *k : keys.insert_order)
        set.insert(k);
}

// A full set of `keys` for the benchmarks that only read it (find, miss,
// next, walk).  They run one after the other for each implementation and
// key set, so the set is built once for all of them and their repetitions,
// not once for each: building a million keys takes longer than measuring.
template <class Set>
Set &built(const KeySet &keys)
{
    static std::unique_ptr<Set> set;
    static uint64_t holds; // the generation of the keys in `set`
    if (!set || holds != keys.generation) {
        set.reset();
        set = std::make_unique<Set>();
        fill(*set, keys);
        holds = keys.generation;
    }
    return *set;
}

// The successor of each of the first queries must be the one that the
// sorted members give; a set that answers otherwise is not measured.
template <class Set>
bool check_next(Set &set, const KeySet &keys)
{
    std::string got;
    for (size_t i = 0; i < keys.next_order.size() && i < 2000; ++i) {
        const char *q = keys.next_order[i];
        auto want = std::upper_bound(keys.sorted.begin(), keys.sorted.end(), std::string_view(q),
                                     [](std::string_view a, const std::string &b) { return a < b; });
        got.clear();
        bool found = set.next(q, &got);
        if (found != (want != keys.sorted.end()) || (found && got != *want))
            return false;
    }
    return true;
}

constexpr size_t kMaxQueries = 100'000;

void count_keys(benchmark::State &state, size_t n) { state.counters["keys"] = static_cast<double>(n); }

template <class Set>
void insert(benchmark::State &state, const KeySet &keys)
{
    for (auto _ : state) {
        auto set = std::make_unique<Set>();
        fill(*set, keys);
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    auto set = std::make_unique<Set>();
    double requested, heap;
    {
        HeapWindow window;
        fill(*set, keys);
        requested = window.requested_bytes();
        heap = window.heap_bytes();
    }
    std::vector<const char *> out(keys.members.size());
    if (set->walk(out) != keys.members.size())
        return state.SkipWithError("the set does not hold every key");
    const double n = static_cast<double>(keys.members.size());
    state.counters["bytes_per_key"] = requested / n;
    state.counters["heap_bytes_per_key"] = heap / n;
    state.counters["key_length"] = keys.mean_length;
    count_keys(state, keys.members.size());
}

template <class Set>
void lookups(benchmark::State &state, const KeySet &keys, bool members)
{
    Set &set = built<Set>(keys);
    const std::vector<const char *> &all = members ? keys.find_order : keys.miss_order;
    const std::vector<const char *> order(all.begin(), all.begin() + std::min(all.size(), kMaxQueries));
    size_t hits = 0;
    for (const char *k : order)
        hits += set.find(k);
    if (hits != (members ? order.size() : 0))
        return state.SkipWithError(members ? "a member was not found" : "a miss was found");
    for (auto _ : state)
        for (const char *k : order)
            benchmark::DoNotOptimize(set.find(k));
    count_keys(state, order.size());
}

template <class Set>
void next(benchmark::State &state, const KeySet &keys)
{
    Set &set = built<Set>(keys);
    if (!check_next(set, keys))
        return state.SkipWithError("a successor differs from the sorted members'");
    const std::vector<const char *> order(keys.next_order.begin(),
                                          keys.next_order.begin() + std::min(keys.next_order.size(), kMaxQueries));
    for (auto _ : state)
        for (const char *k : order)
            benchmark::DoNotOptimize(set.next(k));
    count_keys(state, order.size());
}

template <class Set>
void walk(benchmark::State &state, const KeySet &keys)
{
    Set &set = built<Set>(keys);
    std::vector<const char *> out(keys.members.size());
    if (set.walk(out) != keys.members.size())
        return state.SkipWithError("the walk missed keys");
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.walk(out));
        benchmark::ClobberMemory();
    }
    count_keys(state, out.size());
}

template <class Set>
void delete_all(benchmark::State &state, const KeySet &keys)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<Set>();
        fill(*set, keys);
        state.ResumeTiming();
        set->clear();
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    count_keys(state, keys.members.size());
}

template <class Set>
void register_set(const std::string &impl, const std::string &kind, size_t size, const std::string &label)
{
    using Fn = void (*)(benchmark::State &, const KeySet &);
    struct Op {
        const char *name;
        Fn fn;
    };
    const Op ops[] = {
        {"insert", insert<Set>},
        {"find", [](benchmark::State &s, const KeySet &k) { lookups<Set>(s, k, true); }},
        {"miss", [](benchmark::State &s, const KeySet &k) { lookups<Set>(s, k, false); }},
        {"next", next<Set>},
        {"walk", walk<Set>},
        {"delete_all", delete_all<Set>},
    };
    for (const Op &op : ops) {
        auto *b = add(impl + "/" + op.name + "/" + label,
                      [fn = op.fn, kind, size](benchmark::State &s) { fn(s, key_set(kind, size)); });
        if (size >= 1'000'000)
            b->Repetitions(3);
    }
}

} // namespace

void register_strtree()
{
    const struct {
        const char *label;
        size_t size;
    } sizes[] = {{"10k", 10'000}, {"1m", 1'000'000}};
    // All benchmarks of one key set run one after the other, so each set is
    // generated once (key_set keeps only the last).
    for (const auto &sz : sizes)
        for (const char *kind : {"ifnames", "paths", "random"}) {
            const std::string label = std::string(kind) + "-" + sz.label;
            register_set<StrTree>("strtree", kind, sz.size, label);
            register_set<StdSet>("stdset", kind, sz.size, label);
            register_set<AbslBtree>("abslbtree", kind, sz.size, label);
            register_set<JudySl>("judysl", kind, sz.size, label);
        }
}

} // namespace orvex::bench
