// One browser pass over a board whose SMW.DAT holds 32,768 SSMs: the time
// from a key to the redrawn screen, files re-read and all.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

constexpr int kRecords = 32768;
constexpr int kPasses = 1000;

void make_board(const std::string &dir) {
    mkdir(dir.c_str(), 0755);
    make_sample_board(dir);
    write_ssms(dir + "/DATA/SMW.DAT", many_ssms(kRecords, 12));
}

void BM_BrowserPass(benchmark::State &state) {
    std::string tmpl = bench_dir_template("tivok-bench");
    std::string dir = mkdtemp(tmpl.data());
    make_board(dir);
    std::string previous = get_current_dir_name();
    if (chdir(dir.c_str()) != 0) state.SkipWithError("chdir");
    // Page forwards then back, so passes land all over the file.
    std::vector<int> script;
    for (int i = 0; i < kPasses; ++i) script.push_back(i % 2 ? '{' : '}');
    script.push_back('Q');
    for (auto _ : state) run_program(script);
    state.SetItemsProcessed(state.iterations() * (kPasses + 1));
    state.counters["pass_us"] =
        benchmark::Counter(static_cast<double>(state.iterations() * (kPasses + 1)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (chdir(previous.c_str()) != 0) state.SkipWithError("chdir back");
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_BrowserPass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
