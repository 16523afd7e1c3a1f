// One browser pass over a board whose SMW.DAT holds 32,768 SSMs: the time
// from a key to the redrawn screen, files re-read and all.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"
#include "platform/memcon.h"
#include "sample_board.h"

namespace {

constexpr int kRecords = 32768;
constexpr int kPasses = 1000;

void make_board(const std::string &dir) {
    mkdir(dir.c_str(), 0755);
    make_sample_board(dir);
    std::vector<ShortMsgRec> ssms;
    for (int i = 0; i < kRecords; ++i)
        ssms.push_back(make_ssm(("\x03"
                                 "2Message \x03"
                                 "6number " +
                                 std::to_string(i))
                                    .c_str(),
                                static_cast<uint16_t>(1 + i % 12)));
    write_ssms(dir + "/DATA/SMW.DAT", ssms);
}

void run_once(const std::vector<int> &script) {
    mem_reset();
    mem_set_keys(script);
    char name[] = "tivok";
    char *argv[] = {name, nullptr};
    try {
        tivok_main(1, argv);
    } catch (const MemExit &) {
    }
}

void BM_BrowserPass(benchmark::State &state) {
    char tmpl[] = "/tmp/tivok-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    make_board(dir);
    std::string previous = get_current_dir_name();
    if (chdir(dir.c_str()) != 0) state.SkipWithError("chdir");
    // Page forwards then back, so passes land all over the file.
    std::vector<int> script;
    for (int i = 0; i < kPasses; ++i) script.push_back(i % 2 ? '{' : '}');
    script.push_back('Q');
    for (auto _ : state) run_once(script);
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
