// What the terminal is sent for one key press: the browser's screens for two
// SSMs of different texts, as the program draws them, rendered as the
// difference a ] press makes and as a repaint of the whole screen.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/term_codec.h"
#include "sample_board.h"

namespace {

// Filled once by browse_two_ssms, before anything reads it: entry 0 is the screen before the ],
// entry 1 the one after. The pointers cells() returns point into these strings, so nothing may be
// added while one is in use.
std::vector<std::string> screens; // the cells at each key read of the run

void keep_screen(int) {
    const uint8_t *cells = con_cell_memory(con_video_mode());
    // The length is given because cell memory is binary: a zero byte in it must not end the copy.
    screens.emplace_back(reinterpret_cast<const char *>(cells), kScreenBytes);
}

// The sample board's first two SSMs as the browser shows them: the screen
// at the first key read and at the one after ].
void browse_two_ssms() {
    // mkdtemp writes the name it made into tmpl and returns a pointer into it, so tmpl has to live
    // until the rm below.
    std::string tmpl = bench_dir_template("tivok-bench");
    const char *dir = mkdtemp(tmpl.data());
    if (!dir) std::abort();
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(dir) != 0) std::abort();
    make_sample_board(".");
    // Two keys mean two key reads: the first captures the screen before ], the second the one ]
    // drew, and Q ends the run.
    run_program({']', 'Q'}, keep_screen);
    // Back out before the directory is removed, so that relative paths on the command line still
    // work for the benchmarks.
    if (chdir(here) != 0) std::abort();
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (std::system(rm.c_str()) != 0) std::perror("rm");
    // cells() does not check its index, and everything after this uses 0 and 1.
    if (screens.size() < 2) std::abort();
}

const uint8_t *cells(int n) {
    return reinterpret_cast<const uint8_t *>(screens[n].data());
}

size_t repaint_bytes(TermDepth depth, bool utf8, int n) {
    TermScreen s;
    term_screen_init(&s, depth, utf8, 25, 80);
    std::string out;
    term_render(&s, cells(n), &out);
    return out.size();
}

// The first render only brings the terminal state to screen 0; its bytes are cleared, so the size
// returned is that of the step to screen 1 alone.
size_t key_press_bytes(TermDepth depth, bool utf8) {
    TermScreen s;
    term_screen_init(&s, depth, utf8, 25, 80);
    std::string out;
    term_render(&s, cells(0), &out);
    out.clear();
    term_render(&s, cells(1), &out);
    return out.size();
}

void report() {
    struct {
        const char *name;
        TermDepth depth;
        bool utf8;
    } terminals[] = {
        {"256 colours, UTF-8", kTerm256, true}, {"direct colour, UTF-8", kTermRGB, true},
        {"16 colours, UTF-8", kTerm16, true},   {"8 colours, UTF-8", kTerm8, true},
        {"monochrome, UTF-8", kTermMono, true}, {"256 colours, ASCII", kTerm256, false},
    };
    std::printf("Bytes sent for a ] press between two SSMs, against a repaint of the screen:\n");
    for (const auto &t : terminals) {
        size_t diff = key_press_bytes(t.depth, t.utf8);
        // Screen 1 is also where the key press ends, so both counts reach the same picture: 300
        // bytes against 6000 would print 5.0%.
        size_t full = repaint_bytes(t.depth, t.utf8, 1);
        std::printf("  %-22s %5zu bytes   full repaint %6zu bytes   %5.1f%%\n", t.name, diff, full,
                    100.0 * static_cast<double>(diff) / static_cast<double>(full));
    }
    std::printf("  (the cell memory itself is %d bytes)\n\n", kScreenBytes);
}

void BM_KeyPressDifference(benchmark::State &state) {
    TermScreen s;
    term_screen_init(&s, kTerm256, true, 25, 80);
    std::string out;
    term_render(&s, cells(0), &out);
    int next = 1;
    for (auto _ : state) {
        out.clear();
        term_render(&s, cells(next), &out);
        benchmark::DoNotOptimize(out.data());
        // Alternates 1, 0, 1, 0, so each pass renders a screen other than the last one.
        next ^= 1;
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_KeyPressDifference);

void BM_FullRepaint(benchmark::State &state) {
    TermScreen s;
    term_screen_init(&s, kTerm256, true, 25, 80);
    std::string out;
    for (auto _ : state) {
        out.clear();
        // Without this each pass after the first would draw screen 1 over itself, which is what
        // BM_NothingChanged times.
        term_screen_resize(&s, 25, 80);
        term_render(&s, cells(1), &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FullRepaint);

void BM_NothingChanged(benchmark::State &state) {
    TermScreen s;
    term_screen_init(&s, kTerm256, true, 25, 80);
    std::string out;
    term_render(&s, cells(1), &out);
    for (auto _ : state) {
        out.clear();
        term_render(&s, cells(1), &out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_NothingChanged);

} // namespace

int main(int argc, char **argv) {
    // Must come first: the report and the benchmarks all read the screens captured here.
    browse_two_ssms();
    report();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
