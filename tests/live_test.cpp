// A board in use: a node process appends and removes SSMs under the board's
// lock while the sysop pages, edits, packs, searches and sends to all.
// Afterwards every record either side wrote is in SMW.DAT exactly once, or
// was removed on purpose by one of them; a lock held long is waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "colour.h"
#include "harness.h"
#include "records.h"
#include "sample_board.h"

namespace {

using Clock = std::chrono::steady_clock;

// The careful node of bbs_node.h, told 'g' to go and 'p' to pause.
std::unique_ptr<NodeProcess> start_node(NodeOptions o, const std::string &journal) {
    return std::make_unique<NodeProcess>([o, journal](int control, int) mutable {
        o.control = control;
        o.journal = std::fopen(journal.c_str(), "wb");
        node_run(o);
        std::fclose(o.journal);
    });
}

// A record's identity: its text, tosys and touser.
std::string key_of(const ShortMsgRec &r) {
    return ssm_text(r) + "|" + std::to_string(r.tosys) + "|" + std::to_string(r.touser);
}

// The message as the screen shows it: WWIV colour codes gone.
std::string shown_text(const ShortMsgRec &r) {
    return strip_colour_codes(ssm_text(r));
}

using Multiset = std::map<std::string, int>;

bool take(Multiset &m, const std::string &key) {
    auto it = m.find(key);
    if (it == m.end() || it->second == 0) return false;
    if (--it->second == 0) m.erase(it);
    return true;
}

uint16_t user_named(const std::string &name) {
    std::vector<UserRec> users = sample_users();
    for (size_t u = 1; u < users.size(); ++u)
        if (user_name(users[u]) == name) return static_cast<uint16_t>(u);
    return 0;
}

std::vector<ShortMsgRec> base_records() {
    std::vector<ShortMsgRec> out;
    for (int i = 0; i < 30; ++i)
        out.push_back(make_ssm(("BASE " + std::to_string(i)).c_str(),
                               static_cast<uint16_t>(6 + i % 7), static_cast<uint16_t>(100 + i)));
    return out;
}

// What the sysop's keys met, gathered by the key hook.
struct Seen {
    const std::vector<int> *script = nullptr;
    const NodeProcess *node = nullptr;
    std::set<size_t> d_at, x_at; // script positions of the commands D and X
    size_t e_at = 0;             // script position of the command E
    int sitting = 0;
    std::mt19937 rng{5};
    std::set<uint16_t> x_targets;                            // recipients shown at X
    std::vector<std::pair<std::string, uint16_t>> d_shown;   // text and user shown at D
    std::map<int, std::pair<std::string, uint16_t>> e_shown; // the same at E, by sitting
} seen;

void between_keys(int read_number) {
    size_t at = seen.script->size() - mem_keys_left();
    if (read_number == 1) {
        dos_share_retry_ms = 2000; // the node's turns are short; wait them out
        seen.node->tell('g');
    }
    if (at < seen.script->size()) {
        int next = (*seen.script)[at];
        Shot now = screen_now();
        if (next == 'X' && seen.x_at.count(at)) seen.x_targets.insert(user_named(now.row(13)));
        if (next == 'E' && at == seen.e_at)
            seen.e_shown[seen.sitting] = {now.row(9), user_named(now.row(13))};
        if (next == 'D' && seen.d_at.count(at))
            seen.d_shown.push_back({now.row(9), user_named(now.row(13))});
    }
    usleep(500 + seen.rng() % 4000);
}

// One sitting of the sysop's. A '.' follows every command: it dismisses a
// status-line error if one came, and is a key that does nothing if not.
std::vector<int> sitting(int r) {
    std::string n = std::to_string(r);
    seen.e_at = 1;
    std::vector<int> script = keys("[E") + keys("EDITED " + n + "\rY.") +
                              keys("WTOOL " + n + "\rY7\r.") + keys("WALLNOTE " + n + "\rYALL\r.") +
                              keys("}[");
    seen.d_at.insert(script.size());
    script = script + keys("DY.");
    seen.x_at.insert(script.size());
    return script + keys("XY.") + keys("SMNODE\rNNQ.") + keys("]][Q");
}

// The sample board with records of its own, and the key hook's notes
// fresh.
class LiveBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        write_ssms(board.smw(), base_records());
        seen = Seen();
    }
    SampleBoard board;
};

TEST_F(LiveBoard, NothingLostOrDuplicated) {
    NodeOptions o;
    o.smw = board.smw();
    o.users = {1, 2, 3, 4};
    o.seed = 11;
    o.hold_ms = 1;
    o.pause_ms = 4;
    o.paused = true;
    std::unique_ptr<NodeProcess> node = start_node(o, "node.journal");
    seen.node = node.get();

    const int kSittings = 6;
    int changed_on_disk = 0;
    for (int r = 1; r <= kSittings; ++r) {
        seen.d_at.clear();
        seen.x_at.clear();
        std::vector<int> script = sitting(r);
        seen.script = &script;
        seen.sitting = r;
        run_hook(between_keys);
        EXPECT_EQ(run_tivok({}, script), 0) << "sitting " << r;
        node->tell('p');
    }
    node->hang_up();
    EXPECT_TRUE(node->finished(60)) << "the node did not end well";
    for (const std::string &l : log_lines()) {
        if (l.find("changed on disk") != std::string::npos) ++changed_on_disk;
        EXPECT_EQ(l.find("did not get"), std::string::npos) << l;
        EXPECT_EQ(l.find("Error accessing"), std::string::npos) << l;
    }

    NodeJournal journal = node_read_journal("node.journal");
    ASSERT_GT(journal.added.size(), 20u) << "the node hardly ran";
    std::string bytes = read_file(board.smw());
    ASSERT_EQ(bytes.size() % sizeof(ShortMsgRec), 0u);
    std::vector<ShortMsgRec> now = read_ssms(board.smw());

    // Everything either side added.
    Multiset written;
    for (const ShortMsgRec &r : base_records()) ++written[key_of(r)];
    for (const ShortMsgRec &r : journal.added) ++written[key_of(r)];
    for (int r = 1; r <= kSittings; ++r) {
        std::string n = std::to_string(r);
        ++written[key_of(make_ssm(("TOOL " + n).c_str(), 7))];
        for (uint16_t u : kLive) ++written[key_of(make_ssm(("ALLNOTE " + n).c_str(), u))];
    }
    // An edit keeps tosys and touser and changes the text: it stands for
    // the record the sysop saw when pressing E in that sitting.
    int edits = 0;
    std::vector<const ShortMsgRec *> seen_records;
    for (const ShortMsgRec &r : now) seen_records.push_back(&r);
    for (const ShortMsgRec &r : journal.removed) seen_records.push_back(&r);
    for (const ShortMsgRec *e : seen_records) {
        std::string text = ssm_text(*e);
        if (text.rfind("EDITED ", 0) != 0) continue;
        ++edits;
        auto at_e = seen.e_shown.find(std::stoi(text.substr(7)));
        bool matched = false;
        for (auto &[key, count] : written) {
            if (at_e == seen.e_shown.end() || count == 0) continue;
            uint16_t touser = static_cast<uint16_t>(std::stoi(key.substr(key.rfind('|') + 1)));
            ShortMsgRec probe = make_ssm(key.substr(0, key.find('|')).c_str(), touser);
            if (touser != e->touser || touser != at_e->second.second ||
                shown_text(probe) != at_e->second.first || key.rfind("EDITED ", 0) == 0)
                continue;
            std::string was = key;
            take(written, was);
            ++written[key_of(*e)];
            matched = true;
            break;
        }
        EXPECT_TRUE(matched) << "an edit without its record: " << key_of(*e);
    }
    EXPECT_LE(edits, kSittings);
    // What the node took away, it found in the file.
    for (const ShortMsgRec &r : journal.removed)
        EXPECT_TRUE(take(written, key_of(r))) << "the node removed an unknown " << key_of(r);
    // Nothing made up or doubled.
    for (const ShortMsgRec &r : now)
        EXPECT_TRUE(take(written, key_of(r))) << "in SMW.DAT, never written: " << key_of(r);
    // What is missing went by D (the record shown) or X (its recipient).
    std::vector<std::pair<std::string, uint16_t>> d_left = seen.d_shown;
    // D on an edited record took the record the edit stood for.
    for (auto &d : d_left) {
        auto at_e = d.first.rfind("EDITED ", 0) == 0
                        ? seen.e_shown.find(std::stoi(d.first.substr(7)))
                        : seen.e_shown.end();
        if (at_e != seen.e_shown.end() && at_e->second.second == d.second) d = at_e->second;
    }
    int lost = 0;
    for (auto &[key, count] : written) {
        for (int k = 0; k < count; ++k) {
            uint16_t touser = static_cast<uint16_t>(std::stoi(key.substr(key.rfind('|') + 1)));
            if (seen.x_targets.count(touser)) continue;
            std::string text = key.substr(0, key.find('|'));
            ShortMsgRec probe = make_ssm(text.c_str(), touser);
            auto d =
                std::find(d_left.begin(), d_left.end(), std::make_pair(shown_text(probe), touser));
            if (d != d_left.end()) {
                d_left.erase(d);
                continue;
            }
            ++lost;
            ADD_FAILURE() << "lost: " << key;
        }
    }
    EXPECT_EQ(lost, 0);
    std::printf("node: %zu added, %zu removed; sysop: %d edits, %zu D, X to %zu users; %d "
                "changed on disk; %zu records at the end\n",
                journal.added.size(), journal.removed.size(), edits, seen.d_shown.size(),
                seen.x_targets.size(), changed_on_disk, now.size());

    // The next run shows the file as it is.
    ASSERT_EQ(run_tivok({}, keys("Q")), 0);
    std::string counters = shots().at(0).row(7);
    EXPECT_NE(counters.find(std::to_string(now.size() - 1)), std::string::npos) << counters;
}

// A node that holds SMW.DAT for a fixed time, once, the way WWIV 5 takes
// it (open by name, a blocking lock). It reports 'y' once it has the lock,
// then, as it lets go, 'u' when the file's length is still the one it
// locked, 'c' when it changed under the lock.
constexpr unsigned kHoldMs = 800;
std::unique_ptr<NodeProcess> holder;
Clock::time_point hold_asked; // before the node took the lock

void hold_smw() {
    hold_asked = Clock::now();
    holder = std::make_unique<NodeProcess>([](int, int report) {
        int fd = w5_open("DATA/SMW.DAT", O_RDWR);
        if (fd < 0) _exit(2);
        struct stat locked, now;
        if (fstat(fd, &locked) != 0) _exit(2);
        if (write(report, "y", 1) != 1) _exit(2);
        node_sleep_ms(kHoldMs);
        bool same = fstat(fd, &now) == 0 && now.st_size == locked.st_size;
        close(fd);
        if (write(report, same ? "u" : "c", 1) != 1) _exit(2);
    });
    EXPECT_EQ(holder->heard(10000), 'y') << "the node never took SMW.DAT";
}

const std::vector<int> kSendToAll = keys("WALLNOTE\rYALL\r.Q");
const size_t kSendAt = kSendToAll.size() - 3; // the Enter after ALL
Clock::time_point send_ended;                 // at the key read after the send

// The program waits for the node, with its notice on the status line,
// every user gets the SSM, nothing is reported missing and the run ends
// well.
TEST_F(LiveBoard, LockHeldLongIsWaitedFor) {
    holder.reset();
    send_ended = {};
    run_hook([](int) {
        size_t next = kSendToAll.size() - mem_keys_left();
        if (next == kSendAt && !holder) hold_smw();
        if (next == kSendAt + 1 && send_ended == Clock::time_point{}) send_ended = Clock::now();
    });
    watch_status();
    int status = run_tivok({}, kSendToAll);
    ASSERT_TRUE(holder);
    char held = holder->heard(10000);
    EXPECT_TRUE(holder->finished(10));
    holder.reset();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(held, 'u') << "SMW.DAT changed while the node held it";
    EXPECT_GE(send_ended - hold_asked, std::chrono::milliseconds(kHoldMs))
        << "the send to all did not wait for the node";
    int got = 0;
    for (const ShortMsgRec &r : read_ssms(board.smw())) got += ssm_text(r) == "ALLNOTE";
    EXPECT_EQ(got, static_cast<int>(kLive.size())) << "every user gets the SSM; the log:\n"
                                                   << log_text();
    for (const std::string &l : log_lines()) {
        EXPECT_EQ(l.find("did not get"), std::string::npos) << l;
        EXPECT_EQ(l.find("Error accessing"), std::string::npos) << l;
    }
    const std::vector<std::string> &lines = status_history();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        return l.rfind("DATA", 0) == 0 &&
               l.find("SMW.DAT is in use by another program; waiting") == 5;
    })) << "the node stood in the way, but no waiting notice was shown";
}

} // namespace
