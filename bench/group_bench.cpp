// A send to a group of 10,000 users beside a send to ALL that reaches as
// many: the group picked by its selectors out of 20,000 users (every other
// one), ALL on a board of 10,000 live ones. Both run as the script command
// in this process, one after the other in each iteration so that both
// meet the same load of the machine; the ratio is of the sums. Boards are
// made under $TMPDIR.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "commands.h"

namespace {

constexpr int kReached = 10000;

struct SendBoard {
    std::string dir, users;
    // `users` users, of whom every `every`-th has security level 50, the
    // others 10; all last on in June 2024.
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
    SendBoard *group, *all;
    Boards() {
        std::string tmpl = bench_dir_template("tivok-group");
        dir = mkdtemp(tmpl.data());
        group = new SendBoard(dir, "group", 2 * kReached, 2);
        all = new SendBoard(dir, "all", kReached, 1);
    }
    ~Boards() {
        delete group;
        delete all;
        if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::perror("rm");
    }
};

Boards &boards() {
    static Boards b;
    return b;
}

// One --send run on a board; false unless it reached kReached users.
bool send(const SendBoard &b, const char *to) {
    std::string board = b.dir;
    char prog[] = "tivok", board_opt[] = "--board", send_opt[] = "--send", text[] = "A notice";
    std::string who = to;
    char *argv[] = {prog, board_opt, board.data(), send_opt, who.data(), text, nullptr};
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

void BM_GroupBesideAll(benchmark::State &state) {
    Boards &b = boards();
    double group = 0, all = 0;
    for (auto _ : state) {
        b.group->reset();
        b.all->reset();
        auto t = std::chrono::steady_clock::now();
        bool sent = send(*b.group, "sl>=50,ar=ac,since=2024-01-01");
        auto m = std::chrono::steady_clock::now();
        sent = send(*b.all, "ALL") && sent;
        auto e = std::chrono::steady_clock::now();
        if (!sent) state.SkipWithError("a send did not reach 10,000 users");
        double one = std::chrono::duration<double>(m - t).count();
        group += one;
        all += std::chrono::duration<double>(e - m).count();
        state.SetIterationTime(one);
    }
    state.counters["ratio"] = all > 0 ? group / all : 0;
}
BENCHMARK(BM_GroupBesideAll)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    PairedReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    reporter.print_paired("BM_GroupBesideAll",
                          "--send GROUP (10,000 of 20,000 users) / --send ALL (10,000 users)");
    return 0;
}
