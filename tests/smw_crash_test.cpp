// SMW.DAT against a run killed at any moment: packs (D, X) cut short by
// SIGKILL are finished or undone by the next start, which a kill may cut
// short too, and a board node appends between the kill and the restart:
// after the last start SMW.DAT is exactly the records before or after,
// followed by the node's. Appends (W, W to ALL) leave a prefix of theirs,
// at most with a fragment of the record being written when the kill came,
// which the next append writes over. Whatever a killed pack leaves behind
// does not trouble the next run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "harness.h"
#include "records.h"
#include "sample_board.h"

namespace {

constexpr int kBigFile = 12000; // records: a pack takes long enough to be hit
constexpr int kUsers = 400;     // send-to-all over this many users
#ifdef __SANITIZE_ADDRESS__
constexpr int kKillsPerOp = 60; // forking a sanitized process is slow
#else
constexpr int kKillsPerOp = 120;
#endif
// A killed pack takes two or three runs to settle (the kill, perhaps a
// killed restart, the restart): fewer kills keep the test's length.
constexpr int kPackKillsPerOp = kKillsPerOp * 2 / 3;
constexpr int kRestartKills = 2; // at most, after one killed pack

// A new SSM as the sysop wrote it: the bytes after the NUL are not its own.
bool is_new(const ShortMsgRec &rec, const char *text, uint16_t touser) {
    return ssm_text(rec) == text && rec.tosys == 0 && rec.touser == touser;
}

std::vector<ShortMsgRec> big_file(int records) {
    std::vector<ShortMsgRec> out;
    for (int i = 0; i < records; ++i) {
        std::string text = "\x03"
                           "3SSM #" +
                           std::to_string(i) + " of the board";
        out.push_back(
            make_ssm(text.c_str(), static_cast<uint16_t>(1 + i % 12), static_cast<uint16_t>(i)));
    }
    return out;
}

std::vector<UserRec> many_users() {
    std::vector<UserRec> users = {make_user("")};
    for (int i = 1; i <= kUsers; ++i)
        users.push_back(make_user(("USER " + std::to_string(i)).c_str(), i % 7 == 0));
    // The users big_file's SSMs wait for are flagged, as the board leaves them.
    for (int i = 1; i <= 12; ++i) users[static_cast<size_t>(i)].sysstatus = kSysstatusSmw;
    return users;
}

bool is_deleted(const UserRec &u) {
    return u.inact & kInactDeleted;
}

struct Outcome {
    bool killed;    // the signal ended it, not its own exit
    double seconds; // from the fork to the end
};

// One run of the program in a child, killed after `delay_us` (never when
// negative).
Outcome run_child(const std::vector<int> &script, long delay_us) {
    pid_t pid = fork();
    if (pid == 0) {
        run_tivok({}, script);
        _exit(0);
    }
    // From here: a fork can take longer than the run itself (sanitizers).
    auto start = std::chrono::steady_clock::now();
    if (delay_us >= 0) {
        usleep(static_cast<useconds_t>(delay_us));
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, took.count()};
}

const char *const kOneText = "A new SSM for BETTY";
const char *const kAllText = "Board down at noon";

enum Op { kDelete, kDeleteUser, kWriteOne, kWriteAll, kOps };

std::vector<int> script_for(Op op) {
    switch (op) {
    case kDelete: return keys("DY");
    case kDeleteUser: return keys("XY");
    case kWriteOne: return keys("W") + keys(kOneText) + keys("\rY3\r");
    case kWriteAll: return keys("W") + keys(kAllText) + keys("\rYall\r");
    default: return {};
    }
}

const char *op_name(Op op) {
    static const char *const names[] = {"D", "X", "W", "W to ALL"};
    return names[op];
}

class KilledRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        write_users(board.users(), many_users());
        write_ssms(board.smw(), big_file(kBigFile));
    }

    // Checks that SMW.DAT is `before` changed by all or none of `op` (or,
    // sending to all, a prefix of its appends), a pack's followed by the
    // records a node `appended` after it; false after a failure. After a
    // killed append the file may end in a fragment of the record that was
    // being written (the kernel lets a kill through between two pages of
    // one write): no record, and the next append writes over it.
    bool check(Op op, const std::vector<ShortMsgRec> &before, const std::string &users_before,
               bool *changed, bool killed = false, const std::vector<ShortMsgRec> &appended = {}) {
        std::vector<ShortMsgRec> now = read_ssms(board.smw());
        std::string file = read_file(board.smw());
        size_t fragment = file.size() % sizeof(ShortMsgRec);
        bool appends = op == kWriteOne || op == kWriteAll;
        if (fragment && appends && killed) {
            const char *text = op == kWriteOne ? kOneText : kAllText;
            size_t n = std::min(fragment, std::strlen(text));
            EXPECT_EQ(file.compare(file.size() - fragment, n, text, n), 0)
                << "the fragment after a killed " << op_name(op) << " is not its new SSM";
            ++fragments;
        } else {
            EXPECT_EQ(fragment, 0u) << "torn record after " << op_name(op);
        }
        std::vector<ShortMsgRec> after;
        switch (op) {
        case kDelete: after.assign(before.begin() + 1, before.end()); break;
        case kDeleteUser:
            for (const ShortMsgRec &r : before)
                if (r.touser != before[0].touser) after.push_back(r);
            break;
        default: break;
        }
        if (op == kDelete || op == kDeleteUser) {
            std::vector<ShortMsgRec> was = before, is = after;
            was.insert(was.end(), appended.begin(), appended.end());
            is.insert(is.end(), appended.begin(), appended.end());
            bool as_before = same(now, was);
            bool as_after = same(now, is);
            *changed = as_after;
            EXPECT_TRUE(as_before || as_after)
                << op_name(op) << ": " << now.size() << " records, before " << before.size()
                << ", after " << after.size() << ", then " << appended.size() << " from the node";
            return as_before || as_after;
        }
        // Appends: the records before, untouched, then the new ones.
        bool ok = now.size() >= before.size() &&
                  same(before, std::vector<ShortMsgRec>(now.begin(), now.begin() + before.size()));
        EXPECT_TRUE(ok) << op_name(op) << ": the records before were changed";
        if (!ok) return false;
        size_t added = now.size() - before.size();
        *changed = added > 0;
        if (op == kWriteOne) {
            EXPECT_LE(added, 1u);
            if (added) {
                EXPECT_TRUE(is_new(now.back(), kOneText, 3));
            }
            return added <= 1;
        }
        std::vector<UserRec> users = many_users();
        std::vector<uint16_t> expected;
        for (int u = 1; u <= kUsers; ++u)
            if (!is_deleted(users[u])) expected.push_back(static_cast<uint16_t>(u));
        EXPECT_LE(added, expected.size());
        for (size_t k = 0; k < added && k < expected.size(); ++k)
            if (!is_new(now[before.size() + k], kAllText, expected[k])) {
                ADD_FAILURE() << "append " << k << " is not the SSM to user " << expected[k];
                return false;
            }
        // USER.LST: only the waiting bits of users who got the SSM, set in
        // their order after the append: the first of them marked.
        std::string list = read_file(board.users());
        EXPECT_EQ(list.size(), users_before.size());
        size_t marked = 0, unmarked = 0, marked_after_unmarked = 0;
        for (int u = 1; u <= kUsers; ++u) {
            UserRec was, is;
            std::memcpy(&was, users_before.data() + u * sizeof(UserRec), sizeof was);
            std::memcpy(&is, list.data() + u * sizeof(UserRec), sizeof is);
            bool got = std::find(expected.begin(), expected.begin() + static_cast<long>(added),
                                 u) != expected.begin() + static_cast<long>(added);
            uint32_t bit = is.sysstatus & ~was.sysstatus;
            EXPECT_EQ(is.sysstatus & ~kSysstatusSmw, was.sysstatus & ~kSysstatusSmw);
            is.sysstatus = was.sysstatus;
            EXPECT_EQ(std::memcmp(&was, &is, sizeof was), 0) << "user " << u << " changed";
            if (bit) {
                EXPECT_TRUE(got) << "user " << u << " marked without an SSM";
                ++marked;
                if (unmarked) ++marked_after_unmarked;
            } else if (got && !(was.sysstatus & kSysstatusSmw)) {
                ++unmarked;
            }
        }
        EXPECT_EQ(marked_after_unmarked, 0u) << "users marked out of their order";
        // The bits are set once every SSM is written, never before.
        if (added < expected.size()) {
            EXPECT_EQ(marked, 0u) << "users marked before the send was written";
        }
        return true;
    }

    SampleBoard board;
    int fragments = 0; // killed appends that left a piece of a record
};

// A board node's sends between a kill and the next start, as WWIV 5 makes
// them; some go to the user an X was removing. The SSMs sent, in order.
std::vector<ShortMsgRec> node_sends(std::mt19937 &rng, uint16_t *id, uint16_t x_user) {
    std::vector<ShortMsgRec> sent;
    Wwiv5Board node = {"DATA/SMW.DAT", "DATA/USER.LST"};
    for (unsigned n = rng() % 3; n > 0; --n) {
        ShortMsgRec rec = w5_ssm((*id)++, rng() % 2 ? x_user : static_cast<uint16_t>(2));
        if (w5_send(node, rec, nullptr)) sent.push_back(rec);
    }
    return sent;
}

// Every operation killed at random moments through its whole length. The
// board is not restored between kills: each run starts from what the one
// before left. After a killed pack a node sends, and the program is
// started again (and may be killed again while it starts, with the node
// sending once more) until a start runs to its end; that start has put
// the pack right, and its first screen shows the file as it now is.
TEST_F(KilledRuns, EveryKillLeavesBeforeOrAfter) {
    const unsigned seed = 20261222;
    std::mt19937 rng(seed);
    // TIVOK_CRASH_KILLS asks for a longer run than the suite's own.
    const char *asked = std::getenv("TIVOK_CRASH_KILLS");
    const int kills_asked = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 0;
    int kills = 0, survived = 0, mid_way = 0, temp_left = 0, restart_kills = 0;
    int journal_untouched = 0, journal_rewriting = 0, node_sent = 0;
    long records_checked = 0;
    uint16_t node_id = 50000;
    for (int o = 0; o < kOps; ++o) {
        Op op = static_cast<Op>(o);
        bool pack = op == kDelete || op == kDeleteUser;
        const int kills_per_op = kills_asked ? kills_asked : pack ? kPackKillsPerOp : kKillsPerOp;
        std::vector<int> script = script_for(op);
        // How long the operation runs, unhindered, from this state.
        std::vector<ShortMsgRec> before = read_ssms(board.smw());
        std::string users_before = read_file(board.users());
        double whole = run_child(script, -1).seconds;
        bool changed = false;
        ASSERT_TRUE(check(op, before, users_before, &changed)) << "an unkilled " << op_name(op);
        ASSERT_TRUE(changed) << op_name(op) << " did nothing";
        std::uniform_int_distribution<long> delay(0, static_cast<long>(whole * 0.9e6));
        // A start that puts a pack right takes its own time: kills of it
        // spread over the last such start's length.
        double restart_whole = whole;
        // A run that ended before its kill is tried again, up to a bound,
        // so that a machine whose speed changes still lands its kills.
        for (int k = 0, tries = 0; k < kills_per_op && tries < 4 * kills_per_op; ++tries) {
            if (read_ssms(board.smw()).size() < kBigFile / 2)
                write_ssms(board.smw(), big_file(kBigFile));
            if (op == kWriteAll) {
                write_users(board.users(), many_users());
                // The SSMs of the sends before are flagged, as they are
                // once a start has put right what a kill left.
                flag_recipients(board.smw(), board.users());
            }
            before = read_ssms(board.smw());
            users_before = read_file(board.users());
            Outcome out = run_child(script, delay(rng));
            if (!out.killed) {
                // The machine got quicker than at the measure (a load
                // beside it went): the kills spread over the new length.
                if (out.seconds < whole) {
                    whole = out.seconds;
                    delay =
                        std::uniform_int_distribution<long>(0, static_cast<long>(whole * 0.9e6));
                }
                continue;
            }
            ++kills;
            ++k;
            std::vector<ShortMsgRec> appended;
            if (pack) {
                if (file_exists("DATA/SMW.TVK")) {
                    ++temp_left;
                    ++(read_ssms(board.smw()).size() == before.size() &&
                               read_file(board.smw()) == ssm_bytes(before)
                           ? journal_untouched
                           : journal_rewriting);
                }
                bool journal = file_exists("DATA/SMW.TVK");
                appended = node_sends(rng, &node_id, before[0].touser);
                std::uniform_int_distribution<long> restart_delay(
                    0, static_cast<long>(restart_whole * 0.9e6));
                for (int r = 0; r < kRestartKills && rng() % 2; ++r) {
                    if (!run_child(keys("Q"), restart_delay(rng)).killed) break;
                    ++restart_kills;
                    std::vector<ShortMsgRec> more = node_sends(rng, &node_id, before[0].touser);
                    appended.insert(appended.end(), more.begin(), more.end());
                }
                node_sent += static_cast<int>(appended.size());
                Outcome restart = run_child(keys("Q"), -1);
                EXPECT_FALSE(restart.killed);
                if (journal) restart_whole = restart.seconds;
                EXPECT_FALSE(file_exists("DATA/SMW.TVK"))
                    << "SMW.TVK outlived a start after a kill";
            }
            if (!check(op, before, users_before, &changed, true, appended)) {
                FAIL() << op_name(op) << " killed at kill " << k << " (seed " << seed << ")";
            }
            ++survived;
            records_checked += static_cast<long>(read_ssms(board.smw()).size());
            if (changed && op == kWriteAll) ++mid_way;
        }
    }
    // One more pack, unhindered, after whatever the kills left.
    std::vector<ShortMsgRec> before = read_ssms(board.smw());
    EXPECT_FALSE(run_child(script_for(kDelete), -1).killed);
    bool changed = false;
    EXPECT_TRUE(check(kDelete, before, read_file(board.users()), &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(file_exists("DATA/SMW.TVK")) << "SMW.TVK outlived a finished pack";
    const int planned = kills_asked ? kOps * kills_asked : 2 * (kPackKillsPerOp + kKillsPerOp);
    EXPECT_GT(kills, planned / 3) << "too few kills landed inside a run";
    RecordProperty("kills", kills);
    RecordProperty("survived", survived);
    RecordProperty("records_checked", static_cast<int>(records_checked));
    std::printf("kills %d (and %d of restarts), survived %d; packs killed with an SMW.TVK about "
                "%d (SMW.DAT untouched %d, being rewritten %d); SSMs a node sent before the "
                "restart %d; send-to-all kills after some appends %d, that left a fragment %d; "
                "records checked %ld\n",
                kills, restart_kills, survived, temp_left, journal_untouched, journal_rewriting,
                node_sent, mid_way, fragments, records_checked);
}

// A killed pack, a node's send, and a start that puts it right: the first
// screen of that start already counts the records the file now holds.
TEST_F(KilledRuns, FirstScreenAfterAKilledPackShowsTheResult) {
    std::mt19937 rng(7);
    double whole = run_child(script_for(kDelete), -1).seconds;
    std::uniform_int_distribution<long> delay(0, static_cast<long>(whole * 0.9e6));
    uint16_t node_id = 60000;
    int journals = 0;
    for (int k = 0; k < 12; ++k) {
        std::vector<ShortMsgRec> before = read_ssms(board.smw());
        if (!run_child(script_for(kDelete), delay(rng)).killed) continue;
        journals += file_exists("DATA/SMW.TVK");
        std::vector<ShortMsgRec> appended = node_sends(rng, &node_id, before[0].touser);
        ASSERT_EQ(run_tivok({}, keys("Q")), 0);
        std::string counters = shots().at(0).row(7);
        std::vector<ShortMsgRec> now = read_ssms(board.smw());
        EXPECT_NE(counters.find(std::to_string(now.size() - 1)), std::string::npos)
            << counters << " with " << now.size() << " records";
        bool changed = false;
        ASSERT_TRUE(check(kDelete, before, read_file(board.users()), &changed, true, appended));
        EXPECT_FALSE(file_exists("DATA/SMW.TVK"));
    }
    std::printf("%d kills left a journal\n", journals);
}

// What a crashed pack leaves under SMW.TVK, whatever it is, is replaced:
// the next pack succeeds and nothing of the leftover reaches SMW.DAT.
TEST_F(KilledRuns, LeftoverTempFileIsReplaced) {
    struct Leftover {
        const char *name;
        void (*plant)();
    };
    const Leftover leftovers[] = {
        {"half a pack", [] { write_file("DATA/SMW.TVK", std::string(85 * 7 + 13, 'x')); }},
        {"read-only",
         [] {
             write_file("DATA/SMW.TVK", "stale");
             chmod("DATA/SMW.TVK", 0444);
         }},
        {"dangling link", [] { ASSERT_EQ(symlink("nowhere/at/all", "DATA/SMW.TVK"), 0); }},
    };
    for (const Leftover &l : leftovers) {
        SCOPED_TRACE(l.name);
        write_ssms(board.smw(), sample_ssms());
        l.plant();
        EXPECT_FALSE(run_child(keys("DY"), -1).killed);
        std::vector<ShortMsgRec> want = sample_ssms();
        want.erase(want.begin());
        EXPECT_EQ(read_file(board.smw()), ssm_bytes(want));
        struct stat st;
        EXPECT_NE(lstat("DATA/SMW.TVK", &st), 0);
    }
}

} // namespace
