// The send to all at USER.LST's limit (32,767 users) beside the least
// loop of the same work: the users read once, one locked append of every
// record, one positional write of each waiting bit. Timed in pairs, each
// iteration both, so that drift does not decide the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "board.h"
#include "hooks.h"
#include "misc.h"
#include "platform/memcon.h"
#include "sample_board.h"

namespace {

constexpr int kUsers = 32767;

struct Board {
    std::string users_master;
    Board() {
        char tmpl[] = "/tmp/tivok-send-bench-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        if (chdir(dir.c_str()) != 0) std::perror("chdir");
        mkdir("DATA", 0755);
        std::vector<UserRec> users;
        for (int i = 0; i <= kUsers; ++i)
            users.push_back(make_user(("USER NUMBER " + std::to_string(i)).c_str(), i % 50 == 7));
        write_users("DATA/USER.LST", users);
        users_master = std::string(reinterpret_cast<const char *>(users.data()),
                                   users.size() * sizeof(UserRec));
        std::snprintf(syscfg.datadir, sizeof syscfg.datadir, "%s", "DATA/");
        SetBoardCase();
        file_hooks = silent_hooks();
    }
};

Board &board() {
    static Board b;
    return b;
}

// The board as made: every waiting bit clear, no SMW.DAT.
void fresh(const Board &b) {
    int fd = open("DATA/USER.LST", O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (write(fd, b.users_master.data(), b.users_master.size()) < 0) std::perror("restore");
    close(fd);
    unlink("DATA/SMW.DAT");
}

// The least the work takes, in plain calls.
void send_least(const ShortMsgRec &note) {
    static unsigned char buf[256 * 1024];
    std::vector<ShortMsgRec> records;
    std::vector<int32_t> live;
    int users = open("DATA/USER.LST", O_RDONLY | O_CLOEXEC);
    flock(users, LOCK_EX);
    int32_t i = 0;
    ssize_t n;
    while ((n = read(users, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at + kUserSize <= n; at += kUserSize, ++i) {
            if (i == 0 || (buf[at + offsetof(UserRec, inact)] & kInactDeleted)) continue;
            ShortMsgRec rec = note;
            rec.touser = static_cast<uint16_t>(i);
            records.push_back(rec);
            live.push_back(i);
        }
    }
    close(users);
    int smw = open("DATA/SMW.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    flock(smw, LOCK_EX);
    struct stat st;
    fstat(smw, &st);
    if (pwrite(smw, records.data(), records.size() * sizeof(ShortMsgRec),
               st.st_size / kSSMSize * kSSMSize) < 0)
        std::perror("append");
    close(smw);
    users = open("DATA/USER.LST", O_RDWR | O_CLOEXEC);
    flock(users, LOCK_EX);
    uint32_t sysstatus = kSysstatusSmw;
    for (int32_t u : live)
        if (pwrite(users, &sysstatus, sizeof sysstatus,
                   static_cast<off_t>(u) * kUserSize + offsetof(UserRec, sysstatus)) < 0)
            std::perror("mark");
    close(users);
}

double seconds_of(void (*work)(const ShortMsgRec &), const ShortMsgRec &note) {
    auto start = std::chrono::steady_clock::now();
    work(note);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void send_tivok(const ShortMsgRec &note) {
    SentToAll sent = SendToAll(note);
    if (!sent.opened || sent.not_sent || sent.not_marked) std::fputs("send failed\n", stderr);
}

// Each iteration sends with Tivok and with the least loop, from the same
// board; the time reported is Tivok's, the ratio the sums'.
void BM_SendToAllPaired(benchmark::State &state) {
    Board &b = board();
    ShortMsgRec note = make_ssm("\x03"
                                "6A note to everyone",
                                0);
    double tivok = 0, least = 0;
    for (auto _ : state) {
        fresh(b);
        double t = seconds_of(send_tivok, note);
        fresh(b);
        least += seconds_of(send_least, note);
        tivok += t;
        state.SetIterationTime(t);
    }
    state.counters["ratio"] = least > 0 ? tivok / least : 0;
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_SendToAllPaired)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    PairedReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    reporter.print_paired("BM_SendToAllPaired",
                          "of the send to all to the least loop of the same work");
    return 0;
}
