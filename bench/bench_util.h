// What the benchmark programs share: boards of many SSMs, whole runs of
// the program through the in-memory console, and the report of the ratios
// against the yardsticks.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "platform/memcon.h"
#include "sample_board.h"
#include "tivok.h"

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

// A file's bytes, "" when it cannot be read.
inline std::string file_bytes(const std::string &path) {
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.append(chunk, n);
        std::fclose(f);
    }
    return out;
}

// ------------------------------------------------------------ the least send

// A board file opened and locked, the lock held on the file the name
// still gives (a node may have renamed another into its place while we
// queued) and that file a regular one: the least each of Tivok's opens of a
// board file does. -1 when it cannot be had.
inline int least_open_locked(const std::string &path, int flags) {
    for (;;) {
        int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0) return -1;
        struct stat held, named;
        if (flock(fd, LOCK_EX) != 0 || fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close(fd);
            return -1;
        }
        if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return fd;
        close(fd); // replaced: queue for the new one
    }
}

// The least a send to the live users `wanted` accepts (given each user's
// record bytes) takes, for the effect Tivok's must have: USER.LST read once
// under its lock, let go; every record appended in one write under
// SMW.DAT's lock, at the end of its whole records, while no journal
// stands; then USER.LST read again under its lock, and for each user sent
// to who is still live and whose bit is clear, sysstatus with the waiting
// bit added written back, the other bits kept. The users sent to, or -1.
template <typename Wanted>
int least_send(const std::string &users_path, const std::string &smw_path,
               const std::string &journal_path, const ShortMsgRec &note, Wanted wanted) {
    static unsigned char buf[256 * kUserSize];
    std::vector<ShortMsgRec> records;
    std::vector<int32_t> sent;
    int users = least_open_locked(users_path, O_RDONLY);
    if (users < 0) return -1;
    int32_t i = 0;
    for (ssize_t n; (n = read(users, buf, sizeof buf)) > 0;) {
        for (ssize_t at = 0; at + kUserSize <= n; at += kUserSize, ++i) {
            const unsigned char *user = buf + at;
            if (i == 0 || (user[offsetof(UserRec, inact)] & kInactDeleted) || !wanted(user))
                continue;
            records.push_back(note);
            records.back().touser = static_cast<uint16_t>(i);
            sent.push_back(i);
        }
    }
    close(users);
    if (records.empty()) return 0;

    int smw = least_open_locked(smw_path, O_RDWR | O_CREAT);
    if (smw < 0) return -1;
    struct stat st;
    size_t bytes = records.size() * sizeof(ShortMsgRec);
    bool written = access(journal_path.c_str(), F_OK) != 0 && fstat(smw, &st) == 0 &&
                   pwrite(smw, records.data(), bytes, st.st_size / kSSMSize * kSSMSize) ==
                       static_cast<ssize_t>(bytes);
    close(smw);
    if (!written) return -1;

    users = least_open_locked(users_path, O_RDWR);
    if (users < 0) return -1;
    size_t k = 0;
    for (off_t at = 0; k < sent.size();) {
        ssize_t n = pread(users, buf, sizeof buf, at);
        if (n < kUserSize) break;
        int32_t first = static_cast<int32_t>(at / kUserSize);
        int32_t end = first + static_cast<int32_t>(n / kUserSize);
        for (; k < sent.size() && sent[k] < end; ++k) {
            const unsigned char *user = buf + static_cast<size_t>(sent[k] - first) * kUserSize;
            uint32_t sysstatus;
            std::memcpy(&sysstatus, user + offsetof(UserRec, sysstatus), sizeof sysstatus);
            if ((user[offsetof(UserRec, inact)] & kInactDeleted) || (sysstatus & kSysstatusSmw))
                continue;
            sysstatus |= kSysstatusSmw;
            if (pwrite(users, &sysstatus, sizeof sysstatus,
                       static_cast<off_t>(sent[k]) * kUserSize +
                           static_cast<off_t>(offsetof(UserRec, sysstatus))) != sizeof sysstatus)
                std::perror("mark");
        }
        at += static_cast<off_t>(end - first) * kUserSize;
    }
    close(users);
    return static_cast<int>(sent.size());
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
