// bench.h - what every benchmark file of the suite shares: registration
// under the suite's exact names, and the private store.
//
// Every benchmark is timed by the wall clock (the lock-store ones wait on
// locks and on other processes, and one clock for all keeps the ratios
// comparable).  Google Benchmark would append "/real_time" to such names;
// the program's reporters leave it out, so the names in the output are
// exactly the ones registered here.
#ifndef ORVEX_BENCH_BENCH_H
#define ORVEX_BENCH_BENCH_H

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

namespace orvex::bench {

// Registers `fn` (a callable taking benchmark::State&) as `name`.
template <class Fn>
benchmark::internal::Benchmark *add(const std::string &name, Fn &&fn)
{
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))
        ->UseRealTime()
        ->Unit(benchmark::kNanosecond);
}

// Whether the program runs in its private mount namespace, with a tmpfs of
// its own on /var/db.  Without it nothing may touch the store.
bool have_store();

// Each benchmark file registers its benchmarks; the program calls these in
// this order, the string sets last (they leave a large heap behind).
void register_lockstore();
void register_utilities();
void register_access();
void register_pam();
void register_strtree();

} // namespace orvex::bench

#endif
