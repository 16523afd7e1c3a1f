// The file operations of misc at the data model's limits, each beside a
// least-work yardstick run in the same process: a pack of 32,768 SSMs
// beside a synced copy of the same file; a name search through 32,767
// users beside cp of the list; the pack of one record near the start
// beside the least a pack in place that survives a kill must do; a send to
// all 32,767 users beside a loop that leaves the same bytes in the fewest
// calls, and a text search to the last of 32,768 SSMs beside a plain scan.
// The pairs' ratios close the output. Boards are made under $TMPDIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "driver.h"
#include "ldbt.h"
#include "mine.h"
#include "misc.h"
#include "platform/memcon.h"
#include "run.h"

namespace {

constexpr int kRecords = 32768; // SMW.DAT's limit
constexpr int kUsers = 32767;   // USER.LST's limit, record 0 aside

// A data directory made once for the whole run, the current directory.
struct Board {
    std::string dir;
    std::string smw_master; // SMW.DAT as made, to restore after a pack
    std::string users_master;

    Board() {
        std::string tmpl = bench_dir_template("tivok-bench");
        dir = mkdtemp(tmpl.data());
        if (chdir(dir.c_str()) != 0) std::perror("chdir");
        mkdir("DATA", 0755);
        write_config("CONFIG.DAT", "DATA/", "Orvane"); // for whole runs of the program
        std::vector<ShortMsgRec> ssms = many_ssms(kRecords, 100);
        std::snprintf(reinterpret_cast<char *>(ssms.back().message), sizeof ssms.back().message,
                      "%s", "The last one holds the NEEDLE");
        write_ssms("DATA/SMW.DAT", ssms);
        smw_master = std::string(reinterpret_cast<const char *>(ssms.data()),
                                 ssms.size() * sizeof(ShortMsgRec));
        std::vector<UserRec> users;
        for (int i = 0; i <= kUsers; ++i)
            users.push_back(make_user(("USER NUMBER " + std::to_string(i)).c_str(), i % 50 == 7));
        users.back() = make_user("THE VERY LAST ONE");
        write_users("DATA/USER.LST", users);
        users_master = std::string(reinterpret_cast<const char *>(users.data()),
                                   users.size() * sizeof(UserRec));

        run_reset();
        std::snprintf(syscfg.datadir, sizeof syscfg.datadir, "%s", "DATA/");
        OkLogEntry = 0;
        mem_reset();
        use_screen_hooks();
    }
    ~Board() {
        if (chdir("/") != 0) std::perror("chdir");
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

Board &board() {
    static Board b;
    return b;
}

void restore(const char *path, const std::string &bytes) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void run(benchmark::State &state, const char *command) {
    if (std::system(command) != 0) state.SkipWithError(command);
}

// cp of one of the board's files, the copy taken away after.
void time_cp(benchmark::State &state, const char *from, const char *to) {
    board();
    std::string command = std::string("cp ") + from + " " + to;
    for (auto _ : state) run(state, command.c_str());
    unlink(to);
}

// ------------------------------------------------------------ pack

void BM_PackSmw(benchmark::State &state) {
    Board &b = board();
    for (auto _ : state) {
        state.PauseTiming();
        restore("DATA/SMW.DAT", b.smw_master);
        mem_reset();
        state.ResumeTiming();
        if (DeleteSSM(-1, 0) != 1) state.SkipWithError("pack failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.smw_master.size()));
}
BENCHMARK(BM_PackSmw)->Unit(benchmark::kMillisecond);

void BM_CpSmw(benchmark::State &state) {
    time_cp(state, "DATA/SMW.DAT", "DATA/COPY.DAT");
}
BENCHMARK(BM_CpSmw)->Unit(benchmark::kMillisecond);

// The pack makes its copy durable before it takes the file's place: the
// least that does it, in this process, a buffer of the pack's size at a
// time, then one fsync.
void BM_CopySmwSynced(benchmark::State &state) {
    board();
    std::vector<char> buffer(256 * 1024);
    for (auto _ : state) {
        int in = open("DATA/SMW.DAT", O_RDONLY | O_CLOEXEC);
        int out = open("DATA/COPY.DAT", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ssize_t n;
        while ((n = read(in, buffer.data(), buffer.size())) > 0)
            if (write(out, buffer.data(), static_cast<size_t>(n)) != n)
                state.SkipWithError("write");
        if (fsync(out) != 0) state.SkipWithError("fsync");
        close(out);
        close(in);
    }
    unlink("DATA/COPY.DAT");
}
BENCHMARK(BM_CopySmwSynced)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ pack in place

constexpr int32_t kRemoved = 1; // the record a pack near the start removes

void BM_PackNearStart(benchmark::State &state) {
    Board &b = board();
    for (auto _ : state) {
        state.PauseTiming();
        restore("DATA/SMW.DAT", b.smw_master);
        mem_reset();
        state.ResumeTiming();
        if (DeleteSSM(-1, kRemoved) != 1) state.SkipWithError("pack failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.smw_master.size()));
}
BENCHMARK(BM_PackNearStart)->Unit(benchmark::kMillisecond);

// The least a pack in place that a kill cannot harm must do, as plain
// calls, when no record a node writes after a kill may be cut either:
// SMW.DAT locked and read; the records that move, with the old length,
// written to the journal and flushed, its name too, before SMW.DAT
// changes; the old last record overwritten and flushed, so that a node
// writes only past it; SMW.DAT rewritten from the removed record on and
// flushed; a mark in the journal flushed; SMW.DAT cut and flushed; the
// journal removed and the directory flushed.
bool floor_pack() {
    static std::vector<char> buf;
    int fd = open("DATA/SMW.DAT", O_RDWR | O_CLOEXEC);
    flock(fd, LOCK_EX | LOCK_NB);
    struct stat st;
    fstat(fd, &st);
    buf.resize(static_cast<size_t>(st.st_size));
    bool ok = pread(fd, buf.data(), buf.size(), 0) == st.st_size;
    off_t from = static_cast<off_t>(kRemoved) * kSSMSize;
    off_t moved = st.st_size - from - kSSMSize;
    const char *kept = buf.data() + from + kSSMSize;
    int journal = open("DATA/SMW.TVK", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    int dir = open("DATA", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int64_t header[2] = {static_cast<int64_t>(st.st_size), static_cast<int64_t>(from)};
    ok = ok && write(journal, header, sizeof header) == sizeof header &&
         write(journal, kept, static_cast<size_t>(moved)) == moved && fsync(journal) == 0 &&
         fsync(dir) == 0;
    char mark[kSSMSize] = {1};
    ok = ok && pwrite(fd, mark, sizeof mark, st.st_size - kSSMSize) == kSSMSize && fsync(fd) == 0;
    ok = ok && pwrite(fd, kept, static_cast<size_t>(moved), from) == moved && fsync(fd) == 0;
    ok = ok && pwrite(journal, mark, 8, 0) == 8 && fsync(journal) == 0;
    close(journal);
    ok = ok && ftruncate(fd, st.st_size - kSSMSize) == 0 && fsync(fd) == 0;
    ok = ok && unlink("DATA/SMW.TVK") == 0 && fsync(dir) == 0;
    close(dir);
    close(fd);
    return ok;
}

void BM_PackNearStartFloor(benchmark::State &state) {
    Board &b = board();
    for (auto _ : state) {
        state.PauseTiming();
        restore("DATA/SMW.DAT", b.smw_master);
        state.ResumeTiming();
        if (!floor_pack()) state.SkipWithError("floor pack failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.smw_master.size()));
}
BENCHMARK(BM_PackNearStartFloor)->Unit(benchmark::kMillisecond);

double seconds_since(const std::chrono::steady_clock::time_point &t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The same two, one after the other in every iteration, so that both meet
// the same state of the disk: the time flushes take drifts far more from
// one second to the next than the two differ. The ratio is of the sums.
void BM_PackPaired(benchmark::State &state) {
    Board &b = board();
    double tivok = 0, least = 0;
    for (auto _ : state) {
        restore("DATA/SMW.DAT", b.smw_master);
        mem_reset();
        auto t = std::chrono::steady_clock::now();
        if (DeleteSSM(-1, kRemoved) != 1) state.SkipWithError("pack failed");
        double one = seconds_since(t);
        tivok += one;
        restore("DATA/SMW.DAT", b.smw_master);
        t = std::chrono::steady_clock::now();
        if (!floor_pack()) state.SkipWithError("floor pack failed");
        least += seconds_since(t);
        state.SetIterationTime(one);
    }
    state.counters["ratio"] = least > 0 ? tivok / least : 0;
}
BENCHMARK(BM_PackPaired)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ name search

void BM_NameSearch(benchmark::State &state) {
    board();
    for (auto _ : state) {
        mem_set_keys({'Y'});
        if (GetUserNumber("VERY LAST") != kUsers) state.SkipWithError("wrong user");
    }
}
BENCHMARK(BM_NameSearch)->Unit(benchmark::kMillisecond);

void BM_CpUsers(benchmark::State &state) {
    time_cp(state, "DATA/USER.LST", "DATA/COPY.LST");
}
BENCHMARK(BM_CpUsers)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ text search

void BM_SearchTextToLast(benchmark::State &state) {
    // The packs before it leave SMW.DAT shorter: the needle goes back last.
    restore("DATA/SMW.DAT", board().smw_master);
    for (auto _ : state) {
        mem_set_keys({'Y'});
        if (SearchText("NEEDLE") != kRecords - 1) state.SkipWithError("wrong SSM");
    }
}
BENCHMARK(BM_SearchTextToLast)->Unit(benchmark::kMillisecond);

// The scan as plain calls: the file locked, read a buffer at a time, each
// message upper-cased and searched.
void BM_SearchTextPlain(benchmark::State &state) {
    restore("DATA/SMW.DAT", board().smw_master);
    static char buf[64 * 1024 / kSSMSize * kSSMSize];
    for (auto _ : state) {
        int fd = open("DATA/SMW.DAT", O_RDONLY | O_CLOEXEC);
        flock(fd, LOCK_EX | LOCK_NB);
        struct stat st;
        fstat(fd, &st);
        int found = -1, index = 0;
        ssize_t n;
        while (found < 0 && (n = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at + kSSMSize <= n; at += kSSMSize, ++index) {
                char text[81];
                const char *msg = buf + at;
                size_t len = strnlen(msg, 80);
                for (size_t k = 0; k < len; ++k)
                    text[k] =
                        (msg[k] >= 'a' && msg[k] <= 'z') ? static_cast<char>(msg[k] - 32) : msg[k];
                text[len] = 0;
                if (std::strstr(text, "NEEDLE")) {
                    found = index;
                    break;
                }
            }
        }
        close(fd);
        if (found != kRecords - 1) state.SkipWithError("wrong SSM");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SearchTextPlain)->Unit(benchmark::kMillisecond);

// Tivok's time over its yardstick's.
struct Ratio {
    const char *tivok, *yardstick;
};
const Ratio kRatios[] = {
    {"BM_PackNearStart", "BM_PackNearStartFloor"},
    {"BM_PackSmw", "BM_CopySmwSynced"},
    {"BM_SearchTextToLast", "BM_SearchTextPlain"},
};

} // namespace

int main(int argc, char **argv) {
    PairedReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    reporter.print_paired("BM_PackPaired",
                          "of the pack to the least a journaled pack in place does");
    for (const Ratio &r : kRatios) {
        double t = reporter.time(r.tivok), y = reporter.time(r.yardstick);
        if (t > 0 && y > 0) std::printf("ratio %s / %s: %.2fx\n", r.tivok, r.yardstick, t / y);
    }
    return 0;
}
