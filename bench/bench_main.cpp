// bench_main.cpp - the benchmark program's entry: it moves into a private
// mount namespace (so the lock-store benchmarks work on a tmpfs of their own,
// never on the machine's /var/db), then runs Google Benchmark with reporters
// that keep the registered names exact.
#include "bench.h"
#include "sandbox.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orvex::bench {

namespace {

bool store_ready;

// A reporter that drops the clock's name and a benchmark's own repetition
// count from every run's name: all runs here use the wall clock, and the
// suite's names are compared from one change to the next.
template <class Base>
class ExactNames : public Base {
public:
    using Base::Base;
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run> &runs) override
    {
        std::vector<benchmark::BenchmarkReporter::Run> renamed(runs);
        for (auto &run : renamed) {
            run.run_name.time_type.clear();
            run.run_name.repetitions.clear();
        }
        Base::ReportRuns(renamed);
    }
};

} // namespace

bool have_store() { return store_ready; }

} // namespace orvex::bench

int main(int argc, char **argv)
{
    // Before anything starts a thread: unshare() needs a single thread.
    std::string why = orvex::sandbox::enter();
    orvex::bench::store_ready = why.empty();
    if (!orvex::bench::store_ready)
        std::fprintf(stderr, "bench-ui-util: no private /var/db (%s); the lock-store benchmarks are skipped\n",
                     why.c_str());

    bool file_out = false;
    for (int i = 1; i < argc; ++i)
        file_out |= std::strncmp(argv[i], "--benchmark_out=", 16) == 0;

    orvex::bench::register_lockstore();
    orvex::bench::register_utilities();
    orvex::bench::register_access();
    orvex::bench::register_pam();
    orvex::bench::register_strtree();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    orvex::bench::ExactNames<benchmark::ConsoleReporter> display(benchmark::ConsoleReporter::OO_Tabular);
    orvex::bench::ExactNames<benchmark::JSONReporter> file;
    benchmark::RunSpecifiedBenchmarks(&display, file_out ? &file : nullptr);
    benchmark::Shutdown();
    return 0;
}
