// Sending to a group of users picked by selectors, and --dry-run, as the
// real program does them on a lower-case board: who gets the SSM and the
// waiting bit, the refused selectors, a group of no one, and a dry run in
// each format that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "groups.h"
#include "harness.h"
#include "sample_board.h"
#include "script_run.h"

namespace {

// Runs the real program against a small board and compares its exit status, output, log and data
// files with what the users' levels, flags and dates call for. group_users gives the users values
// that tell the selectors apart, and tivok takes one command line to its end and collects what it
// left. The paths are relative, so the board has to be made before the run. The last test skips
// the program and calls laston_day directly.
constexpr const char *kSmw = "data/smw.dat";
constexpr const char *kUsers = "data/user.lst";

struct Ended {
    int status;
    std::string out, err;
};

Ended tivok(const std::vector<std::string> &args) {
    script_run::ScriptRun run(args);
    Ended e;
    // Output is drained before the wait: a run whose pipe is full would wait for its reader and
    // not end.
    e.out = run.rest(30);
    e.status = run.wait(30);
    e.err = read_file("run.err");
    return e;
}

// The sample users with a security level of ten times their number, AR
// flags and last days on; user 5, deleted, would match every group.
std::vector<UserRec> group_users() {
    std::vector<UserRec> u = sample_users();
    // The index is the user number and entry 0 goes unused. Both tables have 13 entries, so the
    // sample may hold no more records than that.
    const char *laston[] = {"",         "01/15/24", "12/31/99", "03/01/70", "02/29/24",
                            "06/15/25", "13/01/24", "",         "06/15/69", "06/15/25",
                            "xx/yy/zz", "06/15/24", "06/14/24"};
    // Bit 0 is A, bit 1 is B and bit 2 is C: user 3's 0x3 is A and B, user 6's 0x7 is all three.
    const uint16_t ar[] = {0, 0, 0x1, 0x3, 0x2, 0x7, 0x7, 0, 0, 0, 0, 0, 0};
    for (size_t i = 1; i < u.size(); ++i) {
        // User 1 gets 10 and user 12 gets 120, which fits the byte and leaves sl>=200 with no
        // match.
        u[i].sl = static_cast<uint8_t>(10 * i);
        u[i].ar = ar[i];
        // The whole field is cleared first, so a short or empty date leaves none of the sample's
        // bytes behind it.
        std::memset(u[i].laston, 0, sizeof u[i].laston);
        std::snprintf(reinterpret_cast<char *>(u[i].laston), sizeof u[i].laston, "%s", laston[i]);
    }
    u[5].sl = 50;
    return u;
}

// One entry for each record, in file order, so a user sent to twice shows up twice.
std::vector<uint16_t> recipients(const std::string &smw) {
    std::vector<uint16_t> out;
    for (const ShortMsgRec &r : ssms_in(smw)) out.push_back(uint16_t{r.touser});
    return out;
}

struct GroupCase {
    const char *group;
    std::vector<uint16_t> users;
};

TEST(GroupSend, EachSelectorAloneAndTogether) {
    // Selectors joined by commas must all match, and letters after ar= must all be held: ar=AB
    // leaves out user 2 (A alone) and user 4 (B alone). Bounds include their own value, so
    // since=2024-06-15 takes user 11, last on that day, but not user 12, a day earlier. User 5
    // fits several of these and is in none.
    const GroupCase cases[] = {
        {"sl>=100", {10, 11, 12}},
        {"sl<=30", {1, 2, 3}},
        {"sl=70", {7}},
        {"SL>=40,sl<=70", {4, 6, 7}},
        {"ar=a", {2, 3, 6}},
        {"ar=AB", {3, 6}},
        {"ar=c", {6}},
        {"since=2024-06-15", {8, 9, 11}}, // 69 is 2069; bad days never match
        {"since=2024-01-15,ar=B", {4}},   // 02/29/24 is a day
        {"since=1999-12-31,sl<=20", {1, 2}},
        {"sl>=10,sl<=120,ar=a,since=1970-03-01", {2, 3}},
    };
    for (const GroupCase &c : cases) {
        SCOPED_TRACE(c.group);
        // Each case has a new board with no SSMs, for which no SMW.DAT is written, so the records
        // read below all come from this send.
        LowerCaseBoard board({}, group_users());
        Ended e = tivok({"--send", c.group, "For the group"});
        EXPECT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.out, "Sent the SSM to " + std::to_string(c.users.size()) +
                             (c.users.size() == 1 ? " user.\n" : " users.\n"));
        EXPECT_EQ(recipients(read_file(kSmw)), c.users);
        // Checks the users left out as well as those picked: a bit set for someone outside the
        // group fails too.
        for (int u = 1; u <= 12; ++u) {
            bool got = std::find(c.users.begin(), c.users.end(), u) != c.users.end();
            EXPECT_EQ((sysstatus_of(kUsers, u) & kSysstatusSmw) != 0, got) << "user " << u;
        }
        // The log says "users" even for one, unlike the program's output above.
        EXPECT_NE(log_text().find("Sent an SSM to the " + std::to_string(c.users.size()) +
                                  " users of " + c.group + " for a script."),
                  std::string::npos)
            << log_text();
    }
}

TEST(GroupSend, BadSelectorsAndAGroupOfNoOne) {
    LowerCaseBoard board({make_ssm("Old", 2)}, group_users());
    flag_recipients(kSmw, kUsers);
    std::string smw = read_file(kSmw), users = read_file(kUsers);
    struct Case {
        const char *group;
        int status;
        const char *words;
    };
    const Case cases[] = {
        {"sl>=10,bogus", 64, "bogus is no selector"},
        {"sl>10", 64, "sl>10 is no selector"},
        {"sl>=256", 64, "sl>=256"},
        {"ar=Q", 64, "ar=Q"},
        {"ar=", 64, "ar="},
        {"since=2024-02-30", 64, "since=2024-02-30"},
        {"since=2100-02-29", 64, "since=2100-02-29"}, // a century is no leap year
        {"since=24-01-01", 64, "since=24-01-01"},
        {"ALL,sl>=10", 64, "ALL is no selector"},
        {"sl>=10,", 64, "empty selector"},
        // Shaped as a selector, a word is a group's, never a name: an unknown
        // one is named with the selectors there are.
        {"foo=1", 64, "foo=1 is no selector (sl>=N, sl<=N, sl=N, ar=LETTERS from A to P, since="},
        {"Level>=5", 64, "Level>=5 is no selector"},
        {"x_2<=3,sl>=10", 64, "x_2<=3 is no selector"},
        {"sl>=200", 67, "no user matches sl>=200"},
        {"sl=50", 67, "no user matches sl=50"}, // only the deleted user
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        std::remove("TIVOK.LOG");
        Ended e = tivok({"--send", c.group, "x"});
        EXPECT_EQ(e.status, c.status);
        EXPECT_TRUE(e.out.empty()) << e.out;
        EXPECT_EQ(e.err.rfind("tivok: ", 0), 0u) << e.err;
        EXPECT_NE(e.err.find(c.words), std::string::npos) << e.err;
        EXPECT_EQ(read_file(kSmw), smw);
        EXPECT_EQ(read_file(kUsers), users);
        // A usage error is no run; a group of no one is one.
        EXPECT_EQ(file_exists("TIVOK.LOG"), c.status != 64);
    }
}

// What Python reads of a dry run's JSON or CSV: "number name" a line.
std::string python_users(const char *format, const std::string &text) {
    // Python's own parsers read the text, so output that is not well formed fails here, not only
    // output with wrong values.
    write_file("dry.txt", text);
    write_file("read.py", "import sys, json, csv\n"
                          "f = open('dry.txt', encoding='utf-8', newline='')\n"
                          "rows = json.load(f) if sys.argv[1] == 'json' else "
                          "list(csv.DictReader(f))\n"
                          "for o in rows: print(str(o['touser']) + ' ' + o['name'])\n");
    // Python's errors go to the same file as its output, so a failed run shows its traceback in
    // the message.
    std::string cmd = std::string("python3 read.py ") + format + " > python.out 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file("python.out");
    return read_file("python.out");
}

TEST(GroupSend, DryRunInEachFormatChangesNothing) {
    LowerCaseBoard board({make_ssm("Old", 2)}, group_users());
    std::string smw = read_file(kSmw), users = read_file(kUsers);
    // A pack left half done stays for the next real run.
    write_file("data/smw.tvk", "half a journal");
    struct Case {
        std::vector<std::string> args;
        std::string out; // the text format's, or what Python reads
        // Null means the output is compared as it stands, with tabs; otherwise it names the format
        // for python_users, which puts a space between number and name.
        const char *format;
        const char *count;
    };
    const Case cases[] = {
        {{"--send", "ar=a", "x", "--dry-run"},
         "2\tALLEN WRENCH\n3\tBETTY BOOP\n6\tELVIRA\n",
         nullptr,
         "Would send the SSM to 3 users.\n"},
        {{"--dry-run", "--json", "--send", "ar=a", "x"},
         "2 ALLEN WRENCH\n3 BETTY BOOP\n6 ELVIRA\n",
         "json",
         "Would send the SSM to 3 users.\n"},
        {{"--send", "ar=a", "x", "--dry-run", "--csv"},
         "2 ALLEN WRENCH\n3 BETTY BOOP\n6 ELVIRA\n",
         "csv",
         "Would send the SSM to 3 users.\n"},
        {{"--send", "elvira", "x", "--dry-run"},
         "6\tELVIRA\n",
         nullptr,
         "Would send the SSM to 1 user.\n"},
        {{"--send", "ALL", "x", "--dry-run", "--json"},
         "1 ORVANE\n2 ALLEN WRENCH\n3 BETTY BOOP\n4 CAPTAIN CRUNCH\n6 ELVIRA\n7 FAST EDDIE\n"
         "8 GANDALF\n9 HACKER JACK\n10 IRON MAIDEN\n11 JOLLY ROGER\n12 KILOBYTE KATE\n",
         "json",
         "Would send the SSM to 11 users.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::remove("TIVOK.LOG");
        Ended e = tivok(c.args);
        EXPECT_EQ(e.status, 0) << e.err;
        // The deleted user 5 is missing from ALL too, which makes 11 of the 12 users.
        EXPECT_EQ(c.format ? python_users(c.format, e.out) : e.out, c.out);
        // The count goes to stderr, which keeps stdout clean for a program that parses the list.
        EXPECT_EQ(e.err, c.count);
        EXPECT_EQ(read_file(kSmw), smw);
        EXPECT_EQ(read_file(kUsers), users);
        EXPECT_EQ(read_file("data/smw.tvk"), "half a journal");
        // The log holds the run entry alone: its header, its line and its end.
        std::vector<std::string> lines = log_lines();
        // log_lines has already dropped blank lines and the "log opened" line, so these four are
        // what the dry run itself logged.
        ASSERT_EQ(lines.size(), 4u) << log_text();
        EXPECT_NE(lines[0].find("A dry run of a send to"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(">>> Shutting down"), std::string::npos) << lines[1];
    }
    // A dry run reports a group of no one with the same status as a real send.
    Ended none = tivok({"--send", "sl>=200", "x", "--dry-run"});
    EXPECT_EQ(none.status, 67);
    EXPECT_NE(none.err.find("no user matches"), std::string::npos) << none.err;
    Ended misplaced = tivok({"--list", "--dry-run"});
    EXPECT_EQ(misplaced.status, 64);
    EXPECT_NE(misplaced.err.find("--dry-run"), std::string::npos) << misplaced.err;
}

TEST(GroupSend, LastOnAsWwivWritesIt) {
    struct Case {
        const char *laston;
        int32_t day;
    };
    // A good date becomes year, month and day in one number, so later days compare greater; a bad
    // one gives 0. Two-digit years from 70 belong to the 1900s and 69 to 2069. 02/29/23 gives 0
    // because 2023 is no leap year.
    const Case cases[] = {{"01/15/24", 20240115}, {"12/31/99", 19991231},
                          {"06/15/69", 20690615}, {"01/01/70", 19700101},
                          {"02/29/24", 20240229}, {"02/29/23", 0},
                          {"13/01/24", 0},        {"1/15/24 ", 0},
                          {"01-15-24", 0},        {"", 0}};
    for (const Case &c : cases) {
        // The longest text here has eight characters, so the ninth byte stays zero and ends it.
        unsigned char field[9] = {};
        std::memcpy(field, c.laston, std::strlen(c.laston));
        EXPECT_EQ(laston_day(field), c.day) << c.laston;
    }
}

} // namespace
