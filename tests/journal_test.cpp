// The journal's last windows: a pack killed at every system call from its
// first change of SMW.DAT to the journal's removal, each kill followed by
// a board node's SSM byte for byte like the one the pack removed; a journal
// another account left that this one cannot read; journals that cannot be
// trusted; SMW.TVK found only in the board's letter case.
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "bbs_node.h"
#include "misc_fixture.h"
#include "pack.h"

namespace {

// The records with rec sent as WWIV 5 sends it: into the first free slot
// after the last record in use, else at the end.
std::vector<ShortMsgRec> sent(std::vector<ShortMsgRec> records, const ShortMsgRec &rec) {
    size_t slot = records.size();
    while (slot > 0 && w5_free(records[slot - 1])) --slot;
    if (slot < records.size())
        records[slot] = rec;
    else
        records.push_back(rec);
    return records;
}

std::vector<ShortMsgRec> appended(std::vector<ShortMsgRec> records, const ShortMsgRec &rec) {
    records.push_back(rec);
    return records;
}

// `fn` in a child process; how it ended: its status, or 128 + the signal.
int in_child(const std::function<int()> &fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The SSM the board sends again and again, the same bytes each time.
ShortMsgRec new_mail() {
    return make_ssm("You have new mail.", 3);
}

// A pack and what it leaves: the SSMs before, the pack, and the SSMs after.
struct KillCase {
    const char *name;
    std::vector<ShortMsgRec> (*before)();
    int (*pack)();
    bool last_only; // the pack removes the last record, else every one to user 3
};

std::vector<ShortMsgRec> mail_last() {
    std::vector<ShortMsgRec> s = ssms_to({1, 2, 3, 4, 2});
    s.push_back(new_mail());
    return s;
}

// Free slots at the end, as the board leaves read SSMs: the node's send
// then goes into the first of them, inside the old file.
std::vector<ShortMsgRec> mail_then_free_slots() {
    std::vector<ShortMsgRec> s = ssms_to({1, 3, 2});
    s.push_back(new_mail());
    for (int i = 0; i < 3; ++i) s.push_back(make_ssm("", 0));
    return s;
}

// Many to user 3 among 8000, so that each step takes several buffers.
std::vector<ShortMsgRec> many_to_three() {
    std::vector<uint16_t> to(8000);
    for (size_t i = 0; i < to.size(); ++i) to[i] = static_cast<uint16_t>(1 + i % 7);
    std::vector<ShortMsgRec> s = ssms_to(to);
    s.push_back(new_mail());
    return s;
}

std::vector<ShortMsgRec> packed(const std::vector<ShortMsgRec> &before, const KillCase &c) {
    std::vector<ShortMsgRec> after;
    for (size_t i = 0; i < before.size(); ++i)
        if (c.last_only ? i + 1 < before.size() : before[i].touser != 3) after.push_back(before[i]);
    return after;
}

int delete_last() {
    return DeleteSSM(-1, static_cast<int32_t>(read_ssms("DATA/SMW.DAT").size() - 1));
}
int delete_to_three() {
    return DeleteSSM(3, -1);
}

void PrintTo(const KillCase &c, std::ostream *os) {
    *os << c.name;
}

class KilledPack : public MiscFiles, public ::testing::WithParamInterface<KillCase> {};

// Every write, flush, cut, removal and directory flush of the pack on
// either file is a kill point in turn; after each kill the board sends the
// notice the pack removed, the same bytes, and the next start recovers.
// The result is the pack's with the node's SSM behind it, or, when the kill
// came before the journal was sealed, the file before with the node's SSM:
// never a record lost, never one twice.
TEST_P(KilledPack, EveryCallFromTheFirstChangeToTheRemoval) {
    const KillCase &c = GetParam();
    const std::vector<ShortMsgRec> before = c.before();
    const std::vector<ShortMsgRec> after = packed(before, c);
    Wwiv5Board node = {smw, ""};
    int kills = 0, finished = 0;
    for (const char *file : {"SMW.DAT", "SMW.TVK"}) {
        for (const char *call : {"write", "fsync", "ftruncate", "unlink", "syncdir"}) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(file) + " " + call + " " + std::to_string(nth));
                write_ssms(smw, before);
                std::remove(tvk.c_str());
                int end = in_child([&] {
                    sys_fault_on(file, call, nth, kFaultKill);
                    return c.pack();
                });
                if (end != 128 + SIGKILL) {
                    EXPECT_EQ(end, 1) << "the pack failed without a kill";
                    break;
                }
                ++kills;
                bool changed = read_file(smw) != ssm_bytes(before);
                ASSERT_TRUE(w5_send(node, new_mail(), nullptr));
                EXPECT_EQ(RecoverPack(), 1) << log_text();
                EXPECT_FALSE(file_exists(tvk));
                EXPECT_FALSE(file_exists("DATA/SMW.TVN"));
                // The node's SSM where the board put it, or moved behind the
                // packed records by the recovery.
                std::vector<ShortMsgRec> now = read_ssms(smw);
                bool done =
                    same(now, sent(after, new_mail())) || same(now, appended(after, new_mail()));
                bool undone =
                    same(now, sent(before, new_mail())) || same(now, appended(before, new_mail()));
                finished += done;
                EXPECT_TRUE(done || undone)
                    << now.size() << " records, " << after.size() << " after the pack";
                // Once SMW.DAT changed, or from the mark on (the journal's
                // second flush, its removal: the first unlink clears the
                // name before it is made), only the pack's end will do.
                bool journal = std::strcmp(file, "SMW.TVK") == 0;
                bool late = changed || std::strcmp(call, "ftruncate") == 0 ||
                            (journal && nth > 1 &&
                             (std::strcmp(call, "fsync") == 0 || std::strcmp(call, "unlink") == 0));
                EXPECT_TRUE(done || !late) << "a kill after the seal undid the pack";
                EXPECT_EQ(RecoverPack(), 1) << "nothing more to do";
                EXPECT_TRUE(same(read_ssms(smw), now));
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
    EXPECT_GT(kills, 10);
    EXPECT_GT(finished, 5);
    std::printf("%d kills, %d finished by the next start\n", kills, finished);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledPack,
    ::testing::Values(KillCase{"DeleteTheLast", mail_last, delete_last, true},
                      KillCase{"DeleteToTheUserBeforeFreeSlots", mail_then_free_slots,
                               delete_to_three, false},
                      KillCase{"DeleteToTheUserOfMany", many_to_three, delete_to_three, false}),
    [](const ::testing::TestParamInfo<KillCase> &p) { return std::string(p.param.name); });

// ------------------------------------------------------------ two accounts

// The board's account (umask 077) is killed in the middle of a pack's
// rewrite; the sysop, in the board's group, cannot read the journal it
// left: every change stops with the reason, the journal and SMW.DAT stay
// as they are; the board's own account then finishes the pack exactly.
TEST_F(MiscFiles, AnotherAccountsJournalStopsEveryChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the board's account and the sysop";
    std::vector<ShortMsgRec> before = ssms_to({1, 3, 2, 2, 3, 4}), after;
    for (const ShortMsgRec &r : before)
        if (r.touser != 3) after.push_back(r);
    write_ssms(smw, before);
    write_users(users, sample_users());
    ASSERT_EQ(chown(".", kSysopUid, kSysopUid), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    ASSERT_EQ(chown("TIVOK.LOG", kSysopUid, kBoardGid), 0);
    ASSERT_EQ(chmod("TIVOK.LOG", 0666), 0);
    for (const std::string &f : {std::string("DATA"), smw, users})
        ASSERT_EQ(chown(f.c_str(), kBoardUid, kBoardGid), 0) << f;
    ASSERT_EQ(chmod("DATA", 0775), 0);
    ASSERT_EQ(chmod(smw.c_str(), 0664), 0);
    ASSERT_EQ(chmod(users.c_str(), 0664), 0);

    // Killed at the rewrite's first write, after the tombstones.
    ASSERT_EQ(as_user(false,
                      [] {
                          umask(077);
                          sys_fault_on("SMW.DAT", "write", 2, kFaultKill);
                          return int(DeleteSSM(3, -1));
                      }),
              128 + SIGKILL);
    ASSERT_TRUE(file_exists(tvk));
    ASSERT_EQ(file_mode(tvk), 0600u);
    const std::string journal = read_file(tvk), left = read_file(smw);
    const std::string users_before = read_file(users);

    int refused = as_user(true, [&] {
        std::string why;
        bool r1 = RecoverPack(&why) == 0;
        bool named = why == "DATA/SMW.TVK cannot be read (Permission denied): a pack of "
                            "another account is unfinished; run tivok as that account";
        bool r2 = PurgeFreeSlots() == 0 && DeleteSSM(2, -1) == 0 && DeleteSSM(-1, 0) == 0;
        ShortMsgRec rec = make_ssm("new", 2);
        bool r3 = WriteMessage(&rec, -1) == 0 && WriteMessage(&rec, 0) == 0;
        SentToAll all = SendToAll(rec);
        bool r4 = all.tried > 0 && all.not_sent == all.tried;
        return (r1 ? 0 : 1) | (named ? 0 : 2) | (r2 ? 0 : 4) | (r3 ? 0 : 8) | (r4 ? 0 : 16);
    });
    EXPECT_EQ(refused, 0) << "1: recovered, 2: reason, 4: packed, 8: written, 16: sent to all";
    EXPECT_EQ(read_file(tvk), journal) << "the journal was touched";
    EXPECT_EQ(file_mode(tvk), 0600u);
    EXPECT_EQ(read_file(smw), left) << "SMW.DAT was changed";
    EXPECT_EQ(read_file(users), users_before) << "USER.LST was changed";
    EXPECT_NE(log_text().find("DATA/SMW.TVK cannot be read (Permission denied)"),
              std::string::npos);

    EXPECT_EQ(as_user(false, [] { return int(RecoverPack()); }), 1);
    EXPECT_EQ(read_file(smw), ssm_bytes(after));
    EXPECT_FALSE(file_exists(tvk));
}

// ------------------------------------------------------------ untrusted

// A sealed journal a kill left, with SMW.DAT as the kill left it.
void leave_journal(const std::vector<ShortMsgRec> &before) {
    write_ssms("DATA/SMW.DAT", before);
    ASSERT_EQ(in_child([] {
                  sys_fault_on("SMW.DAT", "write", 2, kFaultKill);
                  return int(DeleteSSM(3, -1));
              }),
              128 + SIGKILL);
    ASSERT_TRUE(file_exists("DATA/SMW.TVK"));
}

struct Spoil {
    const char *name;
    void (*spoil)(std::string &journal);
};

void PrintTo(const Spoil &s, std::ostream *os) {
    *os << s.name;
}

class UntrustedJournal : public MiscFiles, public ::testing::WithParamInterface<Spoil> {};

// A journal whose seal is there but whose contents do not hold together
// is never dropped: nothing changes SMW.DAT until someone looks.
TEST_P(UntrustedJournal, StopsThePacksAndStays) {
    leave_journal(ssms_to({1, 3, 2, 3}));
    std::string journal = read_file(tvk);
    GetParam().spoil(journal);
    write_file(tvk, journal);
    std::string left = read_file(smw);
    std::string why;
    EXPECT_EQ(RecoverPack(&why), 0);
    EXPECT_EQ(why, "DATA/SMW.TVK is damaged: a pack is unfinished; check SMW.DAT and move the "
                   "journal away");
    EXPECT_EQ(DeleteSSM(2, -1), 0);
    EXPECT_EQ(read_file(tvk), journal);
    EXPECT_EQ(read_file(smw), left);
}

INSTANTIATE_TEST_SUITE_P(
    Spoils, UntrustedJournal,
    ::testing::Values(Spoil{"RecordChanged", [](std::string &j) { j[60] ^= 1; }},
                      Spoil{"UnknownMark", [](std::string &j) { j[j.size() - 1] = '?'; }},
                      // first past kept: a size no header of ours gives
                      Spoil{"FieldsCrossed", [](std::string &j) { j[8] = 0x7F; }},
                      // a count whose size in bytes would overflow
                      Spoil{"HugeCount", [](std::string &j) { j[8 + 8 + 7] = 0x40; }},
                      Spoil{"RecordCut", [](std::string &j) { j.erase(48, 85); }}),
    [](const ::testing::TestParamInfo<Spoil> &p) { return std::string(p.param.name); });

// ------------------------------------------------------------ the order

// What a pack makes durable and when, as the file services see it: the
// writes to a file (those in a row as one), and at each flush what it
// makes lasting: the step SMW.DAT's records stand at, the journal's mark.
std::vector<std::string> durable_steps;
std::vector<ShortMsgRec> order_before, order_after;

bool ends_in(const char *path, const char *name) {
    size_t n = std::strlen(path), k = std::strlen(name);
    return n >= k && strcasecmp(path + n - k, name) == 0;
}

// The old records past the packed end, all one record in use to user 0.
bool tombstones_from(const std::vector<ShortMsgRec> &now, size_t at) {
    for (size_t i = at; i < now.size(); ++i)
        if (now[i].touser != 0 || now[i].tosys != 0xFFFF || !same(now[i], now[at])) return false;
    return at < now.size();
}

std::string smw_flushed(const char *path) {
    std::string bytes = read_file(path);
    std::vector<ShortMsgRec> now = ssms_in(bytes);
    size_t kept = order_after.size();
    if (bytes.size() == order_before.size() * 85 && tombstones_from(now, kept)) {
        std::vector<ShortMsgRec> head(now.begin(), now.begin() + static_cast<long>(kept));
        if (same(head, {order_before.begin(), order_before.begin() + static_cast<long>(kept)}))
            return "SMW.DAT flushed: tombstones";
        if (same(head, order_after)) return "SMW.DAT flushed: packed, tombstones";
    }
    if (bytes == ssm_bytes(order_after)) return "SMW.DAT flushed: cut";
    return "SMW.DAT flushed: " + std::to_string(bytes.size()) + " bytes of no step";
}

void watch_durable(const char *call, const char *path) {
    if (!path || !(ends_in(path, "SMW.DAT") || ends_in(path, "SMW.TVK"))) return;
    std::string file = ends_in(path, "SMW.DAT") ? "SMW.DAT" : "SMW.TVK";
    std::string step;
    if (std::strcmp(call, "write") == 0)
        step = file + " written";
    else if (durable_steps.empty())
        return; // before the first write nothing is at stake
    else if (std::strcmp(call, "fsync") == 0 && file == "SMW.DAT")
        step = smw_flushed(path);
    else if (std::strcmp(call, "fsync") == 0)
        step = "SMW.TVK flushed: " + read_file(path).substr(read_file(path).size() - 8);
    else if (std::strcmp(call, "ftruncate") == 0)
        step = file + " cut";
    else if (std::strcmp(call, "unlink") == 0)
        step = file + " removed";
    else if (std::strcmp(call, "syncdir") == 0)
        step = "directory flushed";
    else if (std::strcmp(call, "rename") == 0)
        step = file + " renamed";
    else
        return;
    bool more_of_a_write =
        !durable_steps.empty() && durable_steps.back() == step && step.ends_with(" written");
    if (!more_of_a_write) durable_steps.push_back(step);
}

// Every step of a pack on disk before the next may start: the journal
// sealed and its name flushed before SMW.DAT changes; the tombstones
// flushed before the rewrite, the rewrite before the mark "cutting", the
// mark before the cut, and the cut before the journal goes. The same from
// the rewrite on when the next run finishes a pack killed there.
TEST_F(MiscFiles, EachStepOfAPackIsFlushedBeforeTheNext) {
    order_before = ssms_to({1, 3, 2, 3, 4});
    order_after = {order_before[0], order_before[2], order_before[4]};
    const std::vector<std::string> pack = {"SMW.TVK written",
                                           "SMW.TVK flushed: REWRITE1",
                                           "directory flushed",
                                           "SMW.DAT written",
                                           "SMW.DAT flushed: tombstones",
                                           "SMW.DAT written",
                                           "SMW.DAT flushed: packed, tombstones",
                                           "SMW.TVK written",
                                           "SMW.TVK flushed: CUTTING1",
                                           "SMW.DAT cut",
                                           "SMW.DAT flushed: cut",
                                           "SMW.TVK removed",
                                           "directory flushed"};
    struct Watch {
        Watch() { durable_steps.clear(), sys_fault_watch = watch_durable; }
        ~Watch() { sys_fault_watch = nullptr; }
    };
    write_ssms(smw, order_before);
    {
        Watch watch;
        EXPECT_EQ(DeleteSSM(3, -1), 1);
        EXPECT_EQ(durable_steps, pack) << "the pack";
    }
    EXPECT_EQ(read_file(smw), ssm_bytes(order_after));

    write_ssms(smw, order_before);
    ASSERT_EQ(in_child([] {
                  sys_fault_on("SMW.DAT", "write", 1, kFaultKill);
                  return int(DeleteSSM(3, -1));
              }),
              128 + SIGKILL);
    {
        Watch watch;
        EXPECT_EQ(RecoverPack(), 1);
        EXPECT_EQ(durable_steps, std::vector<std::string>(pack.begin() + 3, pack.end()))
            << "the next run's";
    }
    EXPECT_EQ(read_file(smw), ssm_bytes(order_after));
}

// On an upper-case board a directory smw.tvk is someone else's: the pack
// makes SMW.TVK beside it and leaves it alone.
TEST_F(MiscFiles, DirectoryAtTheOtherCaseIsLeftAlone) {
    write_ssms(smw, ssms_to({1, 2, 3}));
    ASSERT_EQ(mkdir("DATA/smw.tvk", 0755), 0);
    write_file("DATA/smw.tvk/inside", "theirs");
    EXPECT_EQ(DeleteSSM(-1, 0), 1);
    EXPECT_EQ(read_file(smw),
              ssm_bytes(ssms_to({2, 3})).replace(0, 5, "SSM 1").replace(85, 5, "SSM 2"));
    EXPECT_EQ(read_file("DATA/smw.tvk/inside"), "theirs");
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_EQ(RecoverPack(), 1);
}

} // namespace

namespace {

// A full-screen start meets a journal it cannot trust: the error screen
// with the reason is the first screen, and the run ends with status 5.
TEST(JournalStart, ErrorScreenBeforeAnyOther) {
    SampleBoard board;
    write_file("DATA/SMW.TVK", std::string("TVKPACK2") + std::string(200, '\x01'));
    std::string journal = read_file("DATA/SMW.TVK");
    // A seal's two marks, the sizes not fitting: damaged, not unfinished.
    journal.replace(journal.size() - 24, 8, "TVKDONE2");
    write_file("DATA/SMW.TVK", journal);
    std::string smw = read_file(board.smw());
    EXPECT_EQ(run_tivok({}, keys("Q")), 5);
    ASSERT_FALSE(shots().empty());
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += shots()[0].row(row) + "\n";
    EXPECT_NE(screen.find("DATA/SMW.TVK is damaged"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Short Message Utility"), std::string::npos) << screen;
    EXPECT_EQ(read_file("DATA/SMW.TVK"), journal);
    EXPECT_EQ(read_file(board.smw()), smw);
    EXPECT_NE(log_text().find("Reason: DATA/SMW.TVK is damaged"), std::string::npos);
}

} // namespace
