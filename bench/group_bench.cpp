// A send to a group of 10,000 users picked by its selectors out of 20,000
// (every other one) beside the least loop of the same effect: CONFIG.DAT
// read for the data directory, the log's entries, the group's users sent
// to as least_send does, and the line on standard output. Both run in this
// process, one after the other on the same board in each iteration, so
// that both meet the same load of the machine; the ratio is of the sums,
// and the first pair's files are compared. Boards are made under $TMPDIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_util.h"
#include "commands.h"
#include "groups.h"
#include "sample_board.h"
#include "tivok.h"

namespace {

constexpr int kReached = 10000;
constexpr const char *kGroup = "sl>=50,ar=ac,since=2024-01-01";
constexpr const char *kText = "A notice";

struct SendBoard {
    std::string dir, users;
    // `users` users, of whom every `every`-th has security level 50, the
    // others 10; all last on in June 2024; every third with other bits of
    // sysstatus, which the send keeps.
    SendBoard(const std::string &parent, const char *name, int count, int every) {
        dir = parent + "/" + name;
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/data").c_str(), 0755);
        write_config(dir + "/config.dat", "data", "Orvane");
        std::vector<UserRec> list = {make_user("")};
        for (int u = 1; u <= count; ++u) {
            list.push_back(make_user(("USER NUMBER " + std::to_string(u)).c_str()));
            list.back().sl = u % every == 0 ? 50 : 10;
            list.back().ar = 0x0005; // A and C
            if (u % 3 == 0) list.back().sysstatus = 0x00010001;
            std::snprintf(reinterpret_cast<char *>(list.back().laston), 9, "06/15/24");
        }
        write_users(dir + "/data/user.lst", list);
        users = std::string(reinterpret_cast<const char *>(list.data()), list.size() * kUserSize);
    }
    // As made, with no SSM.
    void reset() const {
        FILE *f = std::fopen((dir + "/data/user.lst").c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(users.data(), 1, users.size(), f);
        std::fclose(f);
        unlink((dir + "/data/smw.dat").c_str());
        unlink((dir + "/TIVOK.LOG").c_str());
    }
};

struct Boards {
    std::string dir;
    SendBoard *group;
    Boards() {
        std::string tmpl = bench_dir_template("tivok-group");
        dir = mkdtemp(tmpl.data());
        group = new SendBoard(dir, "group", 2 * kReached, 2);
    }
    ~Boards() {
        delete group;
        if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::perror("rm");
    }
};

Boards &boards() {
    static Boards b;
    return b;
}

// Tivok's --send GROUP on the board; false unless it reached kReached users.
bool send_tivok(const SendBoard &b) {
    std::string board = b.dir, who = kGroup, text = kText;
    char prog[] = "tivok", board_opt[] = "--board", send_opt[] = "--send";
    char *argv[] = {prog, board_opt, board.data(), send_opt, who.data(), text.data(), nullptr};
    std::fflush(stdout);
    int saved = dup(1);
    FILE *null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    int status = run_command_line(6, argv);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(null);
    struct stat st;
    return status == 0 && stat((b.dir + "/data/smw.dat").c_str(), &st) == 0 &&
           st.st_size == static_cast<off_t>(kReached) * kSSMSize;
}

// The group's test on a user's record bytes.
bool in_the_group(const unsigned char *user) {
    uint16_t ar;
    std::memcpy(&ar, user + offsetof(UserRec, ar), sizeof ar);
    if (user[offsetof(UserRec, sl)] < 50 || (ar & 0x0005) != 0x0005) return false;
    return laston_day(*reinterpret_cast<const unsigned char(*)[9]>(
               user + offsetof(UserRec, laston))) >= 20240101;
}

void append(int fd, const std::string &text) {
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::perror("write");
}

// The least the run's effect takes, in plain calls: the data directory
// from CONFIG.DAT, read under its lock; the log's opening and entry
// written before the send and its shutdown after it, each as it happens,
// as the log must hold what a killed run did; the send; the line on
// standard output. False unless it reached kReached users.
bool send_least(const SendBoard &b) {
    int config = least_open_locked(b.dir + "/config.dat", O_RDONLY);
    if (config < 0) return false;
    ConfigRec cfg;
    bool read_ok = pread(config, &cfg, sizeof cfg, 0) == static_cast<ssize_t>(sizeof cfg);
    close(config);
    if (!read_ok) return false;
    cfg.datadir[sizeof cfg.datadir - 1] = '\0';
    std::string data = b.dir + "/" + cfg.datadir + "/";

    char when[64];
    std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%B %d, %Y at %H:%M.%S", std::localtime(&now));
    int log = open((b.dir + "/TIVOK.LOG").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log < 0) return false;
    append(log, std::string("\r\n\r\n[") + TIVOK_VERSION + " log opened: " + when + "]\r\n");
    append(log, std::string("--send  -- Sending an SSM to ") + kGroup + " for a script.\r\n");

    ShortMsgRec note = make_ssm(kText, 0);
    int sent =
        least_send(data + "user.lst", data + "smw.dat", data + "smw.tvk", note, in_the_group);

    std::strftime(when, sizeof when, "%H:%M.%S", std::localtime(&now));
    append(log, std::string(">>> Shutting down ") + TIVOK_VERSION + " at " + when +
                    "\r\n               Reason: Sent an SSM to the " + std::to_string(sent) +
                    " users of " + kGroup + " for a script.\r\n                 Code: 0\r\n");
    close(log);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    append(null, "Sent the SSM to " + std::to_string(sent) + " users.\n");
    close(null);
    return sent == kReached;
}

void BM_GroupSendPaired(benchmark::State &state) {
    Boards &b = boards();
    double tivok = 0, least = 0;
    bool checked = false;
    for (auto _ : state) {
        b.group->reset();
        auto t = std::chrono::steady_clock::now();
        bool sent = send_tivok(*b.group);
        double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        std::string smw = checked ? "" : file_bytes(b.group->dir + "/data/smw.dat");
        std::string users = checked ? "" : file_bytes(b.group->dir + "/data/user.lst");
        b.group->reset();
        t = std::chrono::steady_clock::now();
        sent = send_least(*b.group) && sent;
        least += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        tivok += one;
        state.SetIterationTime(one);
        if (!sent) state.SkipWithError("a send did not reach 10,000 users");
        // Once: both leave the same bytes in both files.
        if (!checked && (file_bytes(b.group->dir + "/data/smw.dat") != smw ||
                         file_bytes(b.group->dir + "/data/user.lst") != users))
            state.SkipWithError("the least loop's effect is not the send's");
        checked = true;
    }
    state.counters["ratio"] = least > 0 ? tivok / least : 0;
}
BENCHMARK(BM_GroupSendPaired)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    PairedReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    reporter.print_paired("BM_GroupSendPaired",
                          "--send GROUP (10,000 of 20,000 users) / the least loop of its effect");
    return 0;
}
