// What the benchmark programs share: boards of many SSMs, whole runs of
// the program through the in-memory console, and the report of the ratios
// against the yardsticks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "platform/memcon.h"
#include "sample_board.h"

// `count` SSMs with colour codes, to users 1 to `users` in turn.
inline std::vector<ShortMsgRec> many_ssms(int count, int users) {
    std::vector<ShortMsgRec> ssms;
    ssms.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ssms.push_back(make_ssm(("\x03"
                                 "2Message \x03"
                                 "6number " +
                                 std::to_string(i))
                                    .c_str(),
                                static_cast<uint16_t>(1 + i % users)));
    return ssms;
}

// Typed keys, one byte each.
inline std::vector<int> keys_of(const std::string &typed) {
    return std::vector<int>(typed.begin(), typed.end());
}

// The program run in the current directory on these keys, from start-up
// to its exit; `on_key` (if any) is called at every key read.
inline void run_program(const std::vector<int> &script, void (*on_key)(int) = nullptr) {
    mem_reset();
    mem_set_keys(script);
    if (on_key) mem_on_key(on_key);
    char name[] = "tivok";
    char *argv[] = {name, nullptr};
    try {
        tivok_main(1, argv);
    } catch (const MemExit &) {
    }
}

// A mkdtemp template for a benchmark's folder under $TMPDIR (default /tmp).
inline std::string bench_dir_template(const char *name) {
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
}

// The console's report, with each benchmark's times kept for the ratios
// and a paired benchmark's own "ratio" counter.
class PairedReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred || !r.aggregate_name.empty()) continue;
            times_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
            auto ratio = r.counters.find("ratio");
            if (ratio == r.counters.end()) continue;
            paired_[r.run_name.function_name] = ratio->second;
            if (!r.run_name.args.empty())
                paired_[r.run_name.function_name + "/" + r.run_name.args] = ratio->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of a benchmark's repetitions, 0 when it did not run.
    double time(const char *name) {
        std::vector<double> &t = times_[name];
        if (t.empty()) return 0;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
    // A paired benchmark's own ratio, 0 when it did not run; one run of a
    // benchmark with arguments by its name and them ("BM_X/format:0/pipe:1").
    double paired(const std::string &name) { return paired_.count(name) ? paired_[name] : 0; }

    // "ratio <what>, paired: 1.05x (target 1.20x)", MISSED past the
    // target; nothing when the benchmark did not run.
    void print_paired(const std::string &name, const std::string &what) {
        double ratio = paired(name);
        if (ratio > 0)
            std::printf("ratio %s, paired: %.2fx (target 1.20x)%s\n", what.c_str(), ratio,
                        ratio > 1.2 ? " MISSED" : "");
    }

  private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> paired_;
};

// Runs the benchmarks the arguments select through `reporter`; false when
// an argument is none of the benchmark library's.
inline bool run_benchmarks(int *argc, char **argv, benchmark::BenchmarkReporter *reporter) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return true;
}
