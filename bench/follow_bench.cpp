// --list --follow on boards of 32,768 and 524,288 SSMs: what a new SSM,
// appended as a board node appends it, costs the follow. First the
// follow's own looks in this process (its lines left to the caller and
// left out), beside the least follower: a thread woken by the same
// directory's events that opens SMW.DAT under its lock and reads the new
// tail, and nothing else. Both run side by side on the same appends; the
// ratio is of their CPU times. Then the real program with its lines and
// names: its CPU per new SSM and its peak memory at both sizes, which must
// not grow with the records. Boards are made under $TMPDIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "follow.h"
#include "platform/platform.h"
#include "records.h"
#include "sample_board.h"

namespace {

constexpr int kSmall = 32768;
constexpr int kLarge = 524288;
constexpr int kProgramEvents = 400;

double seconds_on(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A board of `records` SSMs in a folder of its own.
struct FollowBoard {
    std::string dir, smw;
    explicit FollowBoard(int records) {
        std::string tmpl = bench_dir_template("tivok-follow");
        dir = mkdtemp(tmpl.data());
        mkdir((dir + "/DATA").c_str(), 0755);
        write_config(dir + "/CONFIG.DAT", "DATA/", "Orvane");
        std::vector<UserRec> users = {make_user("")};
        for (int u = 1; u <= 100; ++u)
            users.push_back(make_user(("USER NUMBER " + std::to_string(u)).c_str()));
        write_users(dir + "/DATA/USER.LST", users);
        smw = dir + "/DATA/SMW.DAT";
        write_ssms(smw, many_ssms(records, 100));
    }
    ~FollowBoard() {
        if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::perror("rm");
    }
};

// A new SSM appended as a WWIV 5 node appends it: opened by name, locked,
// written after the last whole record.
void node_append(const std::string &smw, int n) {
    ShortMsgRec rec = make_ssm(("A new SSM, number " + std::to_string(n)).c_str(),
                               static_cast<uint16_t>(1 + n % 100));
    int fd = open(smw.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) std::abort();
    struct stat st;
    fstat(fd, &st);
    off_t at = st.st_size / kSSMSize * kSSMSize;
    if (pwrite(fd, &rec, sizeof rec, at) != static_cast<ssize_t>(sizeof rec)) std::abort();
    close(fd);
}

// Counts that a thread moves on and another waits for.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    int64_t count = 0;
    void add(int64_t n) {
        std::lock_guard<std::mutex> hold(m);
        count += n;
        cv.notify_all();
    }
    void wait_for(int64_t n) {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return count >= n; });
    }
};

// follow_smw in a thread of its own, on the board's SMW.DAT, with calls
// that do what the program's do save the lines: its looks are the cost.
struct InProcessFollow {
    Seen listed, told;
    std::atomic<bool> stopping{false};
    std::thread thread;
    clockid_t clock{};

    explicit InProcessFollow(const std::string &smw) {
        thread = std::thread([this, smw] {
            int copy = dos_open_temp();
            FollowCalls calls;
            calls.open = [smw](bool *missing) {
                *missing = false;
                return dos_open_waiting(smw.c_str(), kDosRead, kShareDenyRW, -1, nullptr);
            };
            calls.look = [smw](int into) -> int64_t {
                int h = dos_open_waiting(smw.c_str(), kDosRead, kShareDenyRW, -1, nullptr);
                int64_t bytes = h < 0 ? -1 : dos_copy(h, 0, into, ssm_count(h) * kSSMSize);
                if (h >= 0) dos_close(h);
                return bytes < 0 ? -1 : bytes / kSSMSize;
            };
            calls.list = [this](int, int64_t) {
                listed.add(1);
                return true;
            };
            calls.tell = [this](int, const std::vector<int64_t> &fresh) {
                told.add(static_cast<int64_t>(fresh.size()));
                return !stopping.load();
            };
            follow_smw(smw, copy, calls);
            dos_close(copy);
        });
        pthread_getcpuclockid(thread.native_handle(), &clock);
    }
    void stop(const std::string &smw) {
        stopping = true;
        node_append(smw, 0);
        thread.join();
    }
};

// The least a follower does: woken by the directory's events, SMW.DAT
// opened under its lock, its length, the records past the last look read.
struct LeastFollow {
    Seen got;
    std::atomic<bool> stopping{false};
    std::thread thread;
    clockid_t clock{};

    LeastFollow(const std::string &dir, const std::string &smw, int64_t known) {
        int watch = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(watch, dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
        thread = std::thread([this, watch, smw, known] {
            int64_t seen = known;
            alignas(struct inotify_event) char events[4096];
            std::vector<ShortMsgRec> fresh(64);
            while (!stopping.load()) {
                if (read(watch, events, sizeof events) <= 0) break;
                int fd = open(smw.c_str(), O_RDONLY | O_CLOEXEC);
                flock(fd, LOCK_EX);
                struct stat st;
                fstat(fd, &st);
                int64_t records = st.st_size / kSSMSize;
                if (records > seen) {
                    size_t n = static_cast<size_t>(std::min<int64_t>(64, records - seen));
                    if (pread(fd, fresh.data(), n * kSSMSize, seen * kSSMSize) < 0) std::abort();
                    got.add(records - seen);
                    seen = records;
                }
                close(fd);
            }
            close(watch);
        });
        pthread_getcpuclockid(thread.native_handle(), &clock);
    }
    void stop(const std::string &smw) {
        stopping = true;
        node_append(smw, 0);
        thread.join();
    }
};

struct Figures {
    double follow_us = 0, least_us = 0;
};
std::map<int, Figures> figures;

// Each iteration one new SSM, which both followers see: the CPU each used
// from the end of one iteration to the end of the next, so that a look a
// change's last event wakes counts too.
void BM_FollowNewSSM(benchmark::State &state) {
    int records = static_cast<int>(state.range(0));
    FollowBoard board(records);
    InProcessFollow follow(board.smw);
    follow.listed.wait_for(1);
    LeastFollow least(board.dir + "/DATA", board.smw, records);
    double f_start = seconds_on(follow.clock), l_start = seconds_on(least.clock);
    double f_last = f_start;
    int64_t n = 0;
    for (auto _ : state) {
        node_append(board.smw, static_cast<int>(++n));
        follow.told.wait_for(n);
        least.got.wait_for(n);
        double f = seconds_on(follow.clock);
        state.SetIterationTime(f - f_last);
        f_last = f;
    }
    double f_used = seconds_on(follow.clock) - f_start;
    double l_used = seconds_on(least.clock) - l_start;
    follow.stop(board.smw);
    least.stop(board.smw);
    Figures &fig = figures[records];
    fig.follow_us = f_used / static_cast<double>(n) * 1e6;
    fig.least_us = l_used / static_cast<double>(n) * 1e6;
    state.counters["least_us"] = fig.least_us;
    state.counters["ratio"] = l_used > 0 ? f_used / l_used : 0;
}
BENCHMARK(BM_FollowNewSSM)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->ArgName("records")
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------ the program

// The peak of a process's resident memory so far, in KiB (VmHWM).
long peak_kib(pid_t pid) {
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    char line[256];
    long kib = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    if (f) std::fclose(f);
    return kib;
}

struct ProgramFigures {
    double cpu_us = -1;
    long peak = -1;
};

// The real program following a board of `records` SSMs, its lines read by
// a thread of this one: its CPU for each of kProgramEvents new SSMs once
// the list is out, and its peak memory then.
ProgramFigures program_follow(int records) {
    FollowBoard board(records);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(null, 2);
        if (chdir(board.dir.c_str()) != 0) _exit(127);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(TIVOK_BINARY, "tivok", "--list", "--follow", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Seen lines;
    std::thread reader([&] {
        char buf[1 << 16];
        ssize_t got;
        while ((got = read(out[0], buf, sizeof buf)) > 0)
            lines.add(std::count(buf, buf + got, '\n'));
        lines.add(int64_t{1} << 40); // the end: no one waits on
    });
    ProgramFigures fig;
    lines.wait_for(records);
    clockid_t clock;
    if (clock_getcpuclockid(pid, &clock) == 0) {
        double start = seconds_on(clock);
        for (int i = 1; i <= kProgramEvents; ++i) {
            node_append(board.smw, i);
            lines.wait_for(records + i);
        }
        fig.cpu_us = (seconds_on(clock) - start) / kProgramEvents * 1e6;
        fig.peak = peak_kib(pid);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    reader.join();
    close(out[0]);
    return fig;
}

} // namespace

int main(int argc, char **argv) {
    PairedReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    const Figures &s = figures[kSmall], &l = figures[kLarge];
    std::printf("\n");
    if (s.follow_us > 0 && l.follow_us > 0) {
        for (const auto &[records, f] : figures)
            std::printf("--follow, a new SSM at %d SSMs: %.1f us of CPU, the least follower "
                        "%.1f us: %.2fx (target 2.00x)%s\n",
                        records, f.follow_us, f.least_us, f.follow_us / f.least_us,
                        f.follow_us > 2 * f.least_us ? " MISSED" : "");
        double grow = l.follow_us / s.follow_us;
        std::printf("--follow, a new SSM at %d SSMs / at %d SSMs: %.2fx (target 1.50x)%s\n", kLarge,
                    kSmall, grow, grow > 1.5 || grow < 1 / 1.5 ? " MISSED" : "");
    }
    ProgramFigures ps = program_follow(kSmall), pl = program_follow(kLarge);
    std::printf("tivok --list --follow, a new SSM told (its line and name included): %.1f us of "
                "CPU at %d SSMs, %.1f us at %d SSMs\n",
                ps.cpu_us, kSmall, pl.cpu_us, kLarge);
    std::printf("tivok --list --follow peak memory: %ld KiB at %d SSMs, %ld KiB at %d SSMs\n",
                ps.peak, kSmall, pl.peak, kLarge);
    return 0;
}
