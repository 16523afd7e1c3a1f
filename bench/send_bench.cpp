// The send to all at USER.LST's limit (32,767 users) beside the least
// loop of the same effect (least_send): the users read once under
// USER.LST's lock, one append of every record under SMW.DAT's, then
// USER.LST read again under its lock and only the clear waiting bits set,
// the other bits kept. Timed in pairs, each iteration both, so that drift
// does not decide the ratio; the first pair's files are compared.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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
        for (int i = 0; i <= kUsers; ++i) {
            users.push_back(make_user(("USER NUMBER " + std::to_string(i)).c_str(), i % 50 == 7));
            // Other bits of sysstatus that the send keeps, and users already waiting.
            if (i % 3 == 0) users.back().sysstatus = 0x00010001;
            if (i % 11 == 0) users.back().sysstatus |= kSysstatusSmw;
        }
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

// The least the send's effect takes, in plain calls.
void send_least(const ShortMsgRec &note) {
    if (least_send("DATA/USER.LST", "DATA/SMW.DAT", "DATA/SMW.TVK", note,
                   [](const unsigned char *) { return true; }) < 0)
        std::fputs("least send failed\n", stderr);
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
    bool checked = false;
    for (auto _ : state) {
        fresh(b);
        double t = seconds_of(send_tivok, note);
        std::string smw = checked ? "" : file_bytes("DATA/SMW.DAT");
        std::string users = checked ? "" : file_bytes("DATA/USER.LST");
        fresh(b);
        least += seconds_of(send_least, note);
        tivok += t;
        state.SetIterationTime(t);
        // Once: both leave the same bytes in both files.
        if (!checked && (file_bytes("DATA/SMW.DAT") != smw || file_bytes("DATA/USER.LST") != users))
            state.SkipWithError("the least loop's effect is not the send's");
        checked = true;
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
                          "of the send to all to the least loop of the same effect");
    return 0;
}
