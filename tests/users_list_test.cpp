// --users as the real program runs it on a lower-case board: every user
// with what a group tests and what waits for them, read as the groups read
// it; with a GROUP exactly the users a send would reach; users up to
// 65,535; a user on line beside the WWIV 5 stand-in node, and the on-line
// state --list gives that user's SSMs; and no board file held while the
// output waits for its reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "harness.h"
#include "sample_board.h"
#include "script_run.h"

namespace {

using script_run::fields_of;
using script_run::ScriptRun;

constexpr const char *kSmw = "data/smw.dat";
constexpr const char *kUsers = "data/user.lst";

struct Ended {
    int status;
    std::string out, err;
};

Ended tivok(const std::vector<std::string> &args) {
    ScriptRun run(args);
    Ended e;
    e.out = run.rest(60);
    e.status = run.wait(60);
    e.err = read_file("run.err");
    return e;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool free_to_lock(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
}

void set_laston(UserRec *u, const char *day) {
    std::memset(u->laston, 0, sizeof u->laston);
    std::snprintf(reinterpret_cast<char *>(u->laston), sizeof u->laston, "%s", day);
}

// One user as --users shows it.
struct Want {
    int user;
    const char *name;
    int sl;
    const char *ar, *laston;
    bool deleted, waiting, on_line;
    int pending;
};

std::string as_line(const Want &w) {
    return std::to_string(w.user) + "\t" + w.name + "\t" + std::to_string(w.sl) + "\t" + w.ar +
           "\t" + w.laston + "\t" + (w.deleted ? "deleted" : "-") + "\t" +
           (w.waiting ? "waiting" : "-") + "\t" + (w.on_line ? "on-line" : "-") + "\t" +
           std::to_string(w.pending);
}

std::string as_python(const Want &w) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    return std::to_string(w.user) + "|" + w.name + "|" + std::to_string(w.sl) + "|" + w.ar + "|" +
           w.laston + "|" + flag(w.deleted) + "|" + flag(w.waiting) + "|" + flag(w.on_line) + "|" +
           std::to_string(w.pending);
}

// What Python's json and csv modules read of --users, a line a user, the
// fields "|" apart; in JSON the numbers must be numbers and the flags
// booleans.
std::string python_reads(const char *format, const std::string &text) {
    write_file("users.txt", text);
    write_file("read.py",
               "import sys, json, csv\n"
               "f = open('users.txt', encoding='utf-8', newline='')\n"
               "json_ = sys.argv[1] == 'json'\n"
               "rows = json.load(f) if json_ else list(csv.DictReader(f))\n"
               "def show(v): return str(v).lower() if isinstance(v, bool) else str(v)\n"
               "for o in rows:\n"
               "    if json_:\n"
               "        assert all(type(o[k]) is int for k in ('user', 'sl', 'pending')), o\n"
               "        assert all(type(o[k]) is bool for k in ('deleted', 'waiting', "
               "'on_line')), o\n"
               "    print('|'.join(show(o[k]) for k in ('user', 'name', 'sl', 'ar', 'laston', "
               "'deleted', 'waiting', 'on_line', 'pending')))\n");
    std::string cmd =
        std::string("PYTHONIOENCODING=utf-8 python3 read.py ") + format + " > python.out 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file("python.out");
    return read_file("python.out");
}

// ------------------------------------------------------------ every user

// The sample users with levels, AR flags and last calls of every kind
// (a day, 69 in the 2000s, a month 13, letters), some flagged; SSMs to
// some of them twice, to the deleted user, and beside them a free slot,
// one for another system and one to a number past the list, which are
// pending to no one.
struct FactsBoard : LowerCaseBoard {
    static std::vector<UserRec> users() {
        std::vector<UserRec> u = sample_users();
        u[1].sl = 255, u[1].ar = 0xFFFF, set_laston(&u[1], "01/15/24");
        u[2].sl = 20, u[2].ar = 0x1, set_laston(&u[2], "12/31/99");
        u[3].sl = 30, u[3].ar = 0x5, set_laston(&u[3], "02/29/24");
        set_laston(&u[4], "13/01/24");
        u[5].sl = 50, set_laston(&u[5], "06/15/69");
        set_laston(&u[6], "xx/yy/zz");
        for (int n : {1, 2, 5}) u[n].sysstatus |= kSysstatusSmw;
        u[3].sysstatus |= 0x100; // another bit, no flag
        return u;
    }
    static std::vector<ShortMsgRec> ssms() {
        return {make_ssm("one", 2),   make_ssm("two", 2),       make_ssm("", 0),
                make_ssm("three", 3), make_ssm("remote", 2, 7), make_ssm("gone", 5),
                make_ssm("last", 12), make_ssm("past", 99)};
    }
    FactsBoard() : LowerCaseBoard(ssms(), users()) {}
};

const Want kFacts[] = {
    {1, "ORVANE", 255, "ABCDEFGHIJKLMNOP", "2024-01-15", false, true, false, 0},
    {2, "ALLEN WRENCH", 20, "A", "1999-12-31", false, true, false, 2},
    {3, "BETTY BOOP", 30, "AC", "2024-02-29", false, false, false, 1},
    {4, "CAPTAIN CRUNCH", 10, "", "", false, false, false, 0},
    {5, "DARK AVENGER", 50, "", "2069-06-15", true, true, false, 1},
    {6, "ELVIRA", 10, "", "", false, false, false, 0},
    {7, "FAST EDDIE", 10, "", "", false, false, false, 0},
    {8, "GANDALF", 10, "", "", false, false, false, 0},
    {9, "HACKER JACK", 10, "", "", false, false, false, 0},
    {10, "IRON MAIDEN", 10, "", "", false, false, false, 0},
    {11, "JOLLY ROGER", 10, "", "", false, false, false, 0},
    {12, "KILOBYTE KATE", 10, "", "", false, false, false, 1},
};

TEST(ScriptUsers, EveryUserInEachFormatChangingNothing) {
    FactsBoard board;
    const std::string smw = read_file(kSmw), users = read_file(kUsers);
    std::string lines, python;
    for (const Want &w : kFacts) lines += as_line(w) + "\n", python += as_python(w) + "\n";
    Ended text = tivok({"--users"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, lines);
    EXPECT_EQ(text.err, "");
    for (const char *format : {"json", "csv"}) {
        Ended e = tivok({std::string("--") + format, "--users"});
        EXPECT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(python_reads(format, e.out), python) << format;
    }
    EXPECT_EQ(read_file(kSmw), smw);
    EXPECT_EQ(read_file(kUsers), users);
    std::string log = log_text();
    EXPECT_NE(log.find("\n--users  -- Listing the users for a script.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Reason: Listed 12 of the 12 users for a script."), std::string::npos)
        << log;
    // No SMW.DAT, no SSM pending; no USER.LST, no user.
    std::remove(kSmw);
    Ended none = tivok({"--users", "--csv"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(lines_of(none.out).at(3), "3,BETTY BOOP,30,AC,2024-02-29,false,false,false,0");
    EXPECT_FALSE(file_exists(kSmw)) << "a list of users made SMW.DAT";
    std::remove(kUsers);
    Ended empty = tivok({"--users", "--json"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "[]\n");
}

// ------------------------------------------------------------ a group

// On the practice board, the users of each GROUP, of ALL and of one user
// are those a dry run of a send there names, in the same order; a group
// of no one, a deleted user and a word that is no selector end as the
// send ends.
TEST(ScriptUsers, GroupIsWhoASendReaches) {
    TempDir dir;
    ASSERT_TRUE(make_practice_board(".", std::time(nullptr)));
    const std::string smw = read_file("DATA/SMW.DAT"), users = read_file("DATA/USER.LST");
    for (const char *to : {"sl>=11", "sl>=80,ar=C,since=2026-01-01", "ar=A", "since=2020-01-01",
                           "SL<=20", "ALL", "all", "elvira", "3"}) {
        SCOPED_TRACE(to);
        Ended dry = tivok({"--send", to, "x", "--dry-run"});
        ASSERT_EQ(dry.status, 0) << dry.err;
        Ended listed = tivok({"--users", to});
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::string reached;
        for (const std::string &line : lines_of(listed.out)) {
            std::vector<std::string> f = fields_of(line);
            ASSERT_EQ(f.size(), 9u) << line;
            EXPECT_EQ(f[5], "-") << "a deleted user in " << line;
            reached += f[0] + "\t" + f[1] + "\n";
        }
        EXPECT_EQ(reached, dry.out);
    }
    Ended all = tivok({"--users"});
    EXPECT_EQ(lines_of(all.out).size(), 12u) << "without a GROUP the deleted user is listed too";
    EXPECT_NE(log_text().find("\n--users  -- Listing for a script the users a send "
                              "to sl>=11 would reach.\n"),
              std::string::npos);
    struct Refused {
        std::vector<std::string> args;
        int status;
        const char *words;
    };
    const Refused refused[] = {
        {{"--users", "sl=1"}, 67, "no user matches sl=1"},
        {{"--users", "5"}, 67, "has been deleted"},
        {{"--users", "NOBODY AT ALL"}, 67, "no user is named NOBODY AT ALL"},
        {{"--users", "sl>=x"}, 64, "sl>=x is no selector"},
        {{"--users", "sl>=1", "ar=A"}, 64, "one GROUP"},
        {{"--users", ""}, 64, "cannot be empty"},
        {{"--users", "--follow"}, 64, "--follow"},
        {{"--users", "--state", "waiting"}, 64, "--state"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.args.back());
        Ended e = tivok(r.args);
        EXPECT_EQ(e.status, r.status) << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(lines_of(e.err).size(), 1u) << e.err;
        EXPECT_NE(e.err.find(r.words), std::string::npos) << e.err;
    }
    EXPECT_EQ(read_file("DATA/SMW.DAT"), smw);
    EXPECT_EQ(read_file("DATA/USER.LST"), users);
}

// ------------------------------------------------------------ past 32,767

// A USER.LST of 65,537 records, sparse but for a few users, with SSMs to
// those past the signed 16 bits: each is listed with its SSMs, up to
// 65,535, which no touser can go past.
TEST(ScriptUsers, UsersUpTo65535) {
    LowerCaseBoard board({make_ssm("a", 32768), make_ssm("b", 40000), make_ssm("c", 40000),
                          make_ssm("d", 65535), make_ssm("e", 65535, 3)});
    int fd = open(kUsers, O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int u : {1, 32767, 32768, 40000, 65535, 65536}) {
        UserRec rec = make_user(("USER " + std::to_string(u)).c_str());
        rec.sl = 60;
        if (u == 40000) rec.sysstatus |= kSysstatusSmw;
        ASSERT_EQ(pwrite(fd, &rec, sizeof rec, static_cast<off_t>(u) * sizeof rec),
                  static_cast<ssize_t>(sizeof rec));
    }
    close(fd);
    Ended group = tivok({"--users", "sl>=50"});
    ASSERT_EQ(group.status, 0) << group.err;
    EXPECT_EQ(group.out, "1\tUSER 1\t60\t\t\t-\t-\t-\t0\n"
                         "32767\tUSER 32767\t60\t\t\t-\t-\t-\t0\n"
                         "32768\tUSER 32768\t60\t\t\t-\t-\t-\t1\n"
                         "40000\tUSER 40000\t60\t\t\t-\twaiting\t-\t2\n"
                         "65535\tUSER 65535\t60\t\t\t-\t-\t-\t1\n");
    Ended every = tivok({"--users", "--csv"});
    ASSERT_EQ(every.status, 0) << every.err;
    std::vector<std::string> lines = lines_of(every.out);
    ASSERT_EQ(lines.size(), 1u + 65535u);
    EXPECT_EQ(lines[40000], "40000,USER 40000,60,,,false,true,false,2");
    EXPECT_EQ(lines.back(), "65535,USER 65535,60,,,false,false,false,1");
}

// ------------------------------------------------------------ on line

// The SSMs of a user on line, as --list and --users tell them.
std::vector<std::string> states_to(uint16_t user) {
    std::vector<std::string> states;
    for (const std::string &line : lines_of(tivok({"--list"}).out)) {
        std::vector<std::string> f = fields_of(line);
        if (f.size() == 5 && f[1] == std::to_string(user)) states.push_back(f[3]);
    }
    return states;
}

std::string users_line(uint16_t user) {
    return tivok({"--users", std::to_string(user)}).out;
}

// ALLEN WRENCH logs on at a WWIV 5 node with nothing waiting and is sent
// an SSM: while he is on line it is on-line (not waiting, although the
// send set his flag), and --users says he is on line; his logoff writes
// back the record read at logon, so it is not flagged; a changing run
// then flags it, and it waits. A follow tells a new one as on-line too.
TEST(ScriptUsers, OnLineBesideAWwiv5Session) {
    LowerCaseBoard board({make_ssm("For BETTY", 3)});
    flag_recipients(kSmw, kUsers);
    Wwiv5Board node = {kSmw, kUsers};
    W5Session session;
    ASSERT_TRUE(w5_session_log_on(node, 1, 2, 0, nullptr, &session));
    ASSERT_EQ(tivok({"--send", "2", "Sent while on line"}).status, 0);
    EXPECT_EQ(states_to(2), std::vector<std::string>{"on-line"});
    EXPECT_EQ(states_to(3), std::vector<std::string>{"waiting"});
    EXPECT_EQ(users_line(2), "2\tALLEN WRENCH\t10\t\t\t-\twaiting\ton-line\t1\n");
    Ended only = tivok({"--list", "--state", "On_Line"});
    EXPECT_EQ(only.status, 0) << only.err;
    ASSERT_EQ(lines_of(only.out).size(), 1u) << only.out;
    EXPECT_NE(only.out.find("\ton-line\tSent while on line"), std::string::npos) << only.out;
    EXPECT_EQ(tivok({"--list", "--state", "waiting"}).out.find("Sent while"), std::string::npos);
    Ended json = tivok({"--users", "ALL", "--json"});
    EXPECT_NE(json.out.find("\"name\": \"ALLEN WRENCH\", \"sl\": 10, \"ar\": \"\", \"laston\": "
                            "\"\", \"deleted\": false, \"waiting\": true, \"on_line\": true"),
              std::string::npos)
        << json.out;

    {
        ScriptRun follow({"--list", "--follow"});
        std::string line;
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(follow.line(&line, 20)) << "the list did not come";
        ASSERT_TRUE(w5_send(node, make_ssm("Told while on line", 2), nullptr));
        ASSERT_TRUE(follow.line(&line, 20)) << "the new SSM was not told";
        std::vector<std::string> f = fields_of(line);
        ASSERT_EQ(f.size(), 5u) << line;
        EXPECT_EQ(f[3], "on-line") << line;
        kill(follow.pid(), SIGTERM);
        EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
    }

    ASSERT_TRUE(w5_session_log_off(node, session));
    EXPECT_EQ(states_to(2), (std::vector<std::string>{"not-flagged", "not-flagged"}));
    EXPECT_EQ(users_line(2), "2\tALLEN WRENCH\t10\t\t\t-\t-\t-\t2\n");
    ASSERT_EQ(tivok({"--purge-free"}).status, 0);
    EXPECT_EQ(states_to(2), (std::vector<std::string>{"waiting", "waiting"}));
    EXPECT_EQ(users_line(2), "2\tALLEN WRENCH\t10\t\t\t-\twaiting\t-\t2\n");
}

// ------------------------------------------------------------ the files

// A reader that stops reading holds up no node: the users are all read,
// and both files let go, before the first byte is written; the output
// then waits for the reader with nothing held, and comes whole.
TEST(ScriptUsers, HoldsNoFileWhileTheReaderWaits) {
    LowerCaseBoard board({make_ssm("a", 2)});
    ASSERT_EQ(truncate(kUsers, 65536L * sizeof(UserRec)), 0); // far more than a pipe holds
    ScriptRun stalled({"--users"});
    struct pollfd p = {stalled.output(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "no output";
    usleep(100 * 1000);
    EXPECT_TRUE(stalled.running()) << "the output fit in the pipe: nothing was waited for";
    EXPECT_TRUE(free_to_lock(kUsers)) << "USER.LST held while the reader was waited for";
    EXPECT_TRUE(free_to_lock(kSmw)) << "SMW.DAT held while the reader was waited for";
    std::string out = stalled.rest(30);
    EXPECT_EQ(stalled.wait(30), 0) << read_file("run.err");
    EXPECT_EQ(lines_of(out).size(), 65535u);
}

} // namespace
