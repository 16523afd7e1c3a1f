// Start-up and shutdown: the switches and what they leave in the log, the
// loading of CONFIG.DAT, the log's lines and line ends, the existence test
// and its debug messages, the run-time error numbers, and the exclusive
// sharing mode against another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "exists.h"
#include "harness.h"
#include "ldbt.h"
#include "mine.h"
#include "misc.h"
#include "platform/platform.h"
#include "sample_board.h"
#include "text.h"

namespace {

// Stands above kQuit and kHelpEnd on purpose: namespace-scope strings in one source file are built
// from top to bottom, and those two read V through shutdown() while they are being built.
const std::string V = TIVOK_VERSION;
constexpr time_t kMarch5 = 794412429; // March 05, 1995 at 14:07.09 UTC

const std::string kDebugOn = "/DEBUG -- Turning DEBUG information ON.";
const std::string kLogOff = "/L  -- Turning log file entries OFF.";
const std::string kHelp = "/?  -- Displaying help screen(s).";
// The directory is printed as CONFIG.DAT spells it, with the DOS backslash, although the tests
// themselves open it as DATA/.
const std::string kLocated = "DEBUG: SSM data file located at: DATA\\";
const std::string kUser3 = "DEBUG: Reading user record #3"; // the browser's first SSM
const std::string kMemory = "<memory report>";
using Lines = std::vector<std::string>;

// Builds the three closing lines of a log. The time is written in as a constant, so the result
// matches only under a fixture that has set the clock to kMarch5, as StartUp does. The indents
// bring both colons to column 22: 15 blanks before "Reason:" and 17 before "Code:".
std::vector<std::string> shutdown(const std::string &reason, int code) {
    return {">>> Shutting down " + V + " at 14:07.09", "               Reason: " + reason,
            "                 Code: " + std::to_string(code)};
}

// Joins expected logs. The left side is taken by value, so a shared constant such as kQuit keeps
// its contents and sums can be chained. A bare braced list cannot be an operand of +, hence the
// Lines{...} around single entries.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kQuit = shutdown(V + " finished processing.", 0);
// The log shows the code as -1, while the same run is expected to return 255: a process status
// keeps the low eight bits.
const std::vector<std::string> kHelpEnd = shutdown("Displayed help screen.", -1);

// The log's lines after the header, with the memory report's figures
// (which vary) replaced by kMemory.
bool memory_report(const std::string &line) {
    // The %n stores how many characters have been matched and does not count towards sscanf's
    // result, so two numbers give 2. If the text differs after the second number, end stays 0; if
    // more text follows "(CL)", end is less than the length. Either way the line is not taken for
    // the report.
    long far_kib = 0, near_kib = 0;
    int end = 0;
    return std::sscanf(line.c_str(), "DEBUG: Memory left at end: %ldk (FCL) - %ldk (CL)%n",
                       &far_kib, &near_kib, &end) == 2 &&
           size_t(end) == line.size();
}

std::vector<std::string> logged() {
    std::vector<std::string> lines = log_lines();
    // Iterates by reference because the lines are changed in place before the comparison.
    for (std::string &line : lines)
        if (memory_report(line)) line = kMemory;
    return lines;
}

// Base of the start-up tests. It makes times in the log predictable and keeps injected faults from
// leaking between tests; the derived fixtures must call its SetUp and TearDown when they override
// them.
class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The C library picks up a changed TZ for certain only at tzset(), so the two calls go
        // together; with another zone the hour 14 in the expected lines would be wrong.
        setenv("TZ", "UTC", 1);
        tzset();
        mem_set_time(kMarch5);
        sys_fault_clear();
    }
    void TearDown() override {
        mem_set_time(0);
        // TearDown runs even when a test stopped at a failed ASSERT, so a fault that was armed but
        // not yet hit is dropped here.
        sys_fault_clear();
    }
};

// ------------------------------------------------------------ switches

struct SwitchCase {
    const char *name;
    std::vector<std::string> args;
    // What run_tivok returns; 255 also tells the test body to expect the help screen in place of
    // the browser.
    int status;
    std::vector<std::string> log;
    uint8_t debug; // OkDebug at the end
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const SwitchCase &c, std::ostream *os) {
    *os << c.name;
}

class Switches : public StartUp, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switches, LogAndExit) {
    const SwitchCase &c = GetParam();
    SampleBoard board;
    // The expected status selects both the key to feed and the screen to look for: any key leaves
    // the help, while the browser needs Q.
    bool help = c.status == 255;
    EXPECT_EQ(run_tivok(c.args, keys(help ? "x" : "Q")), c.status);
    EXPECT_EQ(logged(), c.log);
    EXPECT_EQ(OkDebug, c.debug);
    ASSERT_FALSE(shots().empty());
    if (help) {
        // The row is put together around V because the program's name and version stand in the
        // middle of it: 26 blanks before, 29 after the words, and one 0xBA byte at either edge.
        std::string title = "\xBA";
        title.append(26, ' ').append(V).append(" HELP SCREEN").append(29, ' ').append("\xBA");
        EXPECT_EQ(shots()[0].row(6), title);
        // ch() and attr() take the column first and the row second, both counted from 1, whereas
        // row() takes just the row.
        EXPECT_EQ(shots()[0].ch(3, 8), '/');
    } else {
        EXPECT_NE(shots()[0].row(5).find(V + " Short Message Utility"), std::string::npos);
        EXPECT_EQ(shots()[0].ch(31, 7), 'M');
    }
}

// Makes arguments of over a hundred characters, to see that a long switch is judged by the same
// rule as a short one and not by a truncated copy.
const std::string kLong(100, 'x');
// The log of a run with /DEBUG that quits at once.
const Lines kDebugQuit = Lines{kDebugOn, kLocated, kUser3} + kQuit + Lines{kMemory};

// The three switches match differently: /DEBUG as a whole word, /L and /? by their first two
// characters. Arguments are handled in order and /? ends the handling, so in HelpThenDebug the
// second switch leaves no line and OkDebug stays 0. After /L the ordinary entries stop, even the
// shutdown lines, but DEBUG lines still arrive: LogThenDebug expects kLocated, kUser3 and kMemory,
// yet neither kDebugOn nor kQuit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Switches,
    ::testing::Values(
        SwitchCase{"None", {}, 0, kQuit, 0},
        // /DEBUG in any letter case, and only the whole word.
        SwitchCase{"DebugLower", {"/debug"}, 0, kDebugQuit, 1},
        SwitchCase{"DebugMixed", {"/Debug"}, 0, kDebugQuit, 1},
        SwitchCase{"DebugUpper", {"/DEBUG"}, 0, kDebugQuit, 1},
        SwitchCase{"DebugOdd", {"/dEbUg"}, 0, kDebugQuit, 1},
        SwitchCase{"DebugTooShort", {"/D"}, 0, kQuit, 0},
        SwitchCase{"DebugCut", {"/DEB"}, 0, kQuit, 0},
        SwitchCase{"DebugTooLong", {"/DEBUGX"}, 0, kQuit, 0},
        SwitchCase{"DebugLongAndCut", {"/DEBUG" + kLong}, 0, kQuit, 0},
        SwitchCase{"LogLower", {"/l"}, 0, {kLogOff}, 0},
        SwitchCase{"LogUpper", {"/L"}, 0, {kLogOff}, 0},
        SwitchCase{"LogWord", {"/LOG"}, 0, {kLogOff}, 0},
        SwitchCase{"LogLongArgument", {"/l" + kLong}, 0, {kLogOff}, 0},
        SwitchCase{"Help", {"/?"}, 255, Lines{kHelp} + kHelpEnd, 0},
        SwitchCase{"HelpX", {"/?X"}, 255, Lines{kHelp} + kHelpEnd, 0},
        SwitchCase{"HelpWord", {"/?help"}, 255, Lines{kHelp} + kHelpEnd, 0},
        SwitchCase{"HelpLongArgument", {"/?" + kLong + kLong}, 255, Lines{kHelp} + kHelpEnd, 0},
        SwitchCase{"NotSwitches", {"-?", "?", "/", "", "/X", "DEBUG", "-L", "l"}, 0, kQuit, 0},
        SwitchCase{"LogThenDebug", {"/L", "/DEBUG"}, 0, {kLogOff, kLocated, kUser3, kMemory}, 1},
        SwitchCase{
            "DebugThenLog", {"/DEBUG", "/L"}, 0, {kDebugOn, kLogOff, kLocated, kUser3, kMemory}, 1},
        SwitchCase{"HelpThenDebug", {"/?", "/DEBUG"}, 255, Lines{kHelp} + kHelpEnd, 0},
        SwitchCase{"DebugThenHelp",
                   {"/DEBUG", "/?"},
                   255,
                   Lines{kDebugOn, kHelp} + kHelpEnd + Lines{kMemory},
                   1},
        SwitchCase{"LogThenHelp", {"/L", "/?"}, 255, {kLogOff}, 0},
        SwitchCase{"HelpThenLog", {"/?", "/L"}, 255, Lines{kHelp} + kHelpEnd, 0},
        SwitchCase{"UnknownBeforeHelp", {"/X", "/?"}, 255, Lines{kHelp} + kHelpEnd, 0}),
    [](const ::testing::TestParamInfo<SwitchCase> &param) {
        // GoogleTest builds the test's full name from this, so the names in the table must be
        // unique and made of letters, digits or underscores.
        return std::string(param.param.name);
    });

// ------------------------------------------------------------ the log

TEST_F(StartUp, HeaderAndCrLfLineEnds) {
    SampleBoard board;
    // An existing log must be appended to; the expected head therefore starts with these bytes,
    // followed by the two line ends that open a new header.
    write_file("TIVOK.LOG", "an older run\r\n");
    EXPECT_EQ(run_tivok({"/DEBUG"}, keys("Q")), 0);
    std::string raw = read_file("TIVOK.LOG");
    std::string head = "an older run\r\n\r\n\r\n[" + V +
                       " log opened: March 05, 1995 at 14:07.09]\r\n" + kDebugOn + "\r\n";
    EXPECT_EQ(raw.substr(0, head.size()), head);
    for (size_t i = 0; i < raw.size(); ++i) {
        // A pair is accepted from both sides: a line feed needs a carriage return before it, and a
        // carriage return needs a line feed after it. The index tests come first, so the first and
        // last bytes are judged without reading outside the string.
        bool bare_lf = raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r');
        bool bare_cr = raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n');
        EXPECT_FALSE(bare_lf || bare_cr) << "lone line-end byte at " << i;
    }
    EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
}

// Lives outside the test because the hook is a plain function with nothing captured, and the test
// has to read the result after the run is over.
std::string log_at_first_key;

void read_log_now(int read_number) {
    // Only the first key read is recorded; a later one would overwrite the text with a log that
    // has grown since.
    if (read_number == 1) log_at_first_key = read_file("TIVOK.LOG");
}

// A run that is killed keeps what it has logged: each entry is in the file
// before the next thing happens.
TEST_F(StartUp, EntriesReachTheFileAtOnce) {
    SampleBoard board;
    // Emptied first, so that a hook that did not run would show up as a mismatch and not as text
    // from an earlier run.
    log_at_first_key.clear();
    run_hook(read_log_now);
    EXPECT_EQ(run_tivok({"/DEBUG"}, keys("Q")), 0);
    // No shutdown lines are expected: at the first key read the Q has not yet been acted on. The
    // header begins with just its own two line ends, since this log did not exist before.
    std::string want = "\r\n\r\n[" + V + " log opened: March 05, 1995 at 14:07.09]\r\n" + kDebugOn +
                       "\r\n" + kLocated + "\r\n" + kUser3 + "\r\n";
    EXPECT_EQ(log_at_first_key, want);
}

TEST_F(StartUp, NoLogStillRuns) {
    SampleBoard board;
    // A directory under the log's name makes the open fail for root as well, which permission bits
    // would not do.
    ASSERT_EQ(mkdir("TIVOK.LOG", 0755), 0); // the log cannot be opened
    EXPECT_EQ(run_tivok({"/DEBUG"}, keys("Q")), 0);
    ASSERT_FALSE(shots().empty());
    EXPECT_NE(shots()[0].row(5).find("Short Message Utility"), std::string::npos);
    // The run itself switches entries off when it has no stream; no /L was given here.
    EXPECT_EQ(OkLogEntry, 0);
}

TEST_F(StartUp, TwoRunsAppend) {
    SampleBoard board;
    EXPECT_EQ(run_tivok({}, keys("Q")), 0);
    EXPECT_EQ(run_tivok({"/L"}, keys("Q")), 0);
    // The helper leaves out both headers, so the lines of the two runs stand directly one after
    // the other.
    EXPECT_EQ(logged(), kQuit + std::vector<std::string>{kLogOff});
    std::string text = log_text();
    // The first header has two line ends before its bracket and nothing ahead of them. Three in a
    // row occur only where the first run's last line end meets the second header, so searching
    // from either end must find the same place.
    EXPECT_EQ(text.find("\n\n\n[" + V + " log opened"), text.rfind("\n\n\n[" + V + " log opened"))
        << "the second header follows the first run's last line";
}

// ------------------------------------------------------------ CONFIG.DAT

struct ScreenLine {
    int row, col;
    std::string text;
    // Offsets must ascend and start at 0, since expect_error_screen walks the list once and uses
    // attribute 0 until the first entry is reached.
    std::vector<std::pair<size_t, uint8_t>> attrs; // from offset on: attribute
};

// The error screen with the three lines over it.
void expect_error_screen(const Shot &shot, const std::string &reason) {
    // Column 10, row 7 belongs to the error picture beneath the three lines. In a text-mode
    // attribute the high digit is the background and the low one the foreground, so 0x4E is yellow
    // on red.
    EXPECT_EQ(shot.ch(10, 7), 0xDA);
    EXPECT_EQ(shot.attr(10, 7), 0x4E);
    EXPECT_EQ(shot.attr(1, 1), 0x0E);
    std::string heading = "An error has occurred with " + V + "!";
    std::string line = "The error is: " + reason;
    // Lines are centred on 80 columns with integer division; "Press any key!" has 14 characters,
    // which gives the 33 written out below. In the middle line the words "The error is" take
    // offsets 0 to 11, the colon is 12, and the reason starts at 14, which is where the three
    // colours change.
    ScreenLine lines[] = {
        {17, (80 - int(heading.size())) / 2, heading, {{0, 0x04}}},
        {19, (80 - int(line.size())) / 2, line, {{0, 0x0C}, {12, 0x06}, {14, 0x0F}}},
        {21, 33, "Press any key!", {{0, 0x0E}}},
    };
    for (const ScreenLine &l : lines) {
        SCOPED_TRACE(l.row);
        EXPECT_EQ(shot.row(l.row), l.text);
        uint8_t attr = 0;
        size_t next = 0;
        for (size_t i = 0; i < l.text.size(); ++i) {
            if (next < l.attrs.size() && l.attrs[next].first == i) attr = l.attrs[next++].second;
            // row() gives the text without the blanks around it, so comparing cell by cell is what
            // proves the column.
            EXPECT_EQ(shot.ch(l.col + int(i), l.row), uint8_t(l.text[i])) << i;
            EXPECT_EQ(shot.attr(l.col + int(i), l.row), attr) << i;
        }
    }
}

// The closing screen that every run leaves, and the console as the shell
// gets it back.
void expect_closing_screen() {
    std::string finished = V + " finished run";
    EXPECT_EQ(row_text(10), finished);
    // 0x8F is bright white, 0x0F, with the high bit that makes text blink.
    EXPECT_EQ(attr_at(28, 10), 0x8F);
    std::string notice = row_text(12);
    ASSERT_FALSE(notice.empty());
    // The notice differs with the way the run ended, so its start is computed from the text found;
    // ClosingWordsSayHowTheRunEnded checks the wording.
    int col = center(notice.c_str(), 80);
    EXPECT_EQ(char_at(col, 12), uint8_t(notice[0]));
    EXPECT_EQ(attr_at(col, 12), 0x0F);
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 22);
    EXPECT_TRUE(con_cursor_visible());
    // Masked to the low four bits, so just the foreground is checked: 7, the ordinary light grey.
    EXPECT_EQ(con_attr() & 0x0F, 7);
}

// CONFIG.DAT is looked for before the switches take effect. With /? there is no help screen, and
// with /L the shutdown lines are still logged, so the three argument lists expect the same log,
// screen and status.
TEST_F(StartUp, MissingConfigShowsTheErrorScreen) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"/?"}, {"/L", "/DEBUG"}}) {
        SCOPED_TRACE(args.empty() ? "no switch" : args[0]);
        TempDir dir;
        EXPECT_EQ(run_tivok(args, keys("x")), 2);
        std::string reason = "CONFIG.DAT *NOT* found in the current directory!";
        EXPECT_EQ(logged(), shutdown(reason, 2));
        ASSERT_EQ(shots().size(), 1u);
        expect_error_screen(shots()[0], reason);
        expect_closing_screen();
        // 16 pauses of 50 and one of 1000, 1800 together. QuitEndsWithoutErrorScreen expects the
        // same sum, so the delay belongs to the closing screen and the error screen adds none.
        EXPECT_EQ(mem_delay_total(), 16 * 50 + 1000UL);
        EXPECT_EQ(mem_keys_left(), 0u);
    }
}

TEST_F(StartUp, ConfigHeldByAnotherProcess) {
    SampleBoard board;
    LockHolder node("CONFIG.DAT");
    EXPECT_EQ(run_tivok({"/?"}, keys("x")), 3);
    // The log has the reason without its cause; the words in parentheses appear on the screen and
    // on the line for standard error.
    EXPECT_EQ(logged(), std::vector<std::string>{"Unknown error opening CONFIG.DAT!"} +
                            shutdown("Could not read CONFIG.DAT!", 3));
    ASSERT_EQ(shots().size(), 1u);
    expect_error_screen(shots()[0], "Could not read CONFIG.DAT! (in use by another process)");
}

TEST_F(StartUp, ConfigFailures) {
    struct Fault {
        const char *call;
        int err;
        const char *line;
    } faults[] = {
        {"open", EACCES, "Unknown error opening CONFIG.DAT!"},
        {"open", EMFILE, "Unknown error opening CONFIG.DAT!"},
        {"read", EIO, "Unknown error reading CONFIG.DAT!"},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.line);
        SampleBoard board;
        // Armed before the run and set to the first call, because a fault fires once, at the call
        // its number names.
        sys_fault_on("CONFIG.DAT", f.call, 1, f.err);
        EXPECT_EQ(run_tivok({}, keys("x")), 3);
        EXPECT_EQ(logged(),
                  std::vector<std::string>{f.line} + shutdown("Could not read CONFIG.DAT!", 3));
    }
}

// A short or empty CONFIG.DAT is taken as it is; of a long one only the
// record's bytes count.
TEST_F(StartUp, ConfigOfAnySize) {
    {
        SampleBoard board;
        std::string config = read_file("CONFIG.DAT");
        // 300 bytes are enough to hold the data directory: the browser still finds the sample
        // board's messages and shows UTILS.ZIP.
        write_file("CONFIG.DAT", config.substr(0, 300));
        EXPECT_EQ(run_tivok({}, keys("Q")), 0);
        ASSERT_FALSE(shots().empty());
        EXPECT_NE(shots()[0].row(9).find("UTILS.ZIP"), std::string::npos) << shots()[0].row(9);
        write_file("CONFIG.DAT", config + std::string(5000, '\x7F'));
        EXPECT_EQ(run_tivok({}, keys("Q")), 0);
        EXPECT_NE(shots()[0].row(9).find("UTILS.ZIP"), std::string::npos);
    }
    {
        SampleBoard board;
        // An empty file gives an empty data directory, so SMW.DAT is sought in the current one.
        // That is why the first DEBUG message names the file without a path and the second ends
        // right after its colon and blank.
        write_file("CONFIG.DAT", "");
        EXPECT_EQ(run_tivok({"/DEBUG"}, keys("Q")), 0);
        std::vector<std::string> lines = logged();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], "DEBUG: ERR: Tivok could not locate SMW.DAT!");
        EXPECT_EQ(lines[2], "DEBUG: SSM data file NOT located at: ");
        EXPECT_EQ(read_ssms("SMW.DAT").size(), 1u) << "the greeting, in the current directory";
    }
}

TEST_F(StartUp, DebugWithoutSmw) {
    SampleBoard board;
    ASSERT_EQ(unlink("DATA/SMW.DAT"), 0);
    EXPECT_EQ(run_tivok({"/DEBUG"}, keys("Q")), 0);
    std::vector<std::string> lines = logged();
    // Guards the begin() + 3 below, which would run past the end of a shorter log.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 3),
        (std::vector<std::string>{kDebugOn, "DEBUG: ERR: Tivok could not locate DATA\\SMW.DAT!",
                                  "DEBUG: SSM data file NOT located at: DATA\\"}));
}

// ------------------------------------------------------------ bye

TEST_F(StartUp, QuitEndsWithoutErrorScreen) {
    SampleBoard board;
    EXPECT_EQ(run_tivok({}, keys("Q")), 0);
    // One screen was waited on, the browser's; an error screen would have added a second.
    EXPECT_EQ(shots().size(), 1u);
    expect_closing_screen();
    EXPECT_EQ(mem_delay_total(), 16 * 50 + 1000UL);
}

TEST_F(StartUp, HelpEndsWithoutErrorScreen) {
    SampleBoard board;
    EXPECT_EQ(run_tivok({"/?"}, keys("xy")), 255);
    EXPECT_EQ(mem_keys_left(), 1u) << "one key leaves the help";
    expect_closing_screen();
}

// A held SMW.DAT is no error of the run: Escape gives up the wait, and
// the run ends as Q ends it.
TEST_F(StartUp, SmwHeldByAnotherProcess) {
    SampleBoard board;
    LockHolder node("DATA/SMW.DAT");
    // The escape sequence \x1b ends before the Q because Q is no hexadecimal digit, so the script
    // is two keys: Escape, then Q.
    EXPECT_EQ(run_tivok({}, keys("\x1bQ")), 0);
    EXPECT_EQ(logged(), kQuit);
    ASSERT_EQ(shots().size(), 1u);
    expect_closing_screen();
}

// The input ends while the browser waits, and again while the error screen
// waits: the shutdown is entered once, and ends the run.
TEST_F(StartUp, ShutdownIsNeverEnteredTwice) {
    // With code 1 CONFIG.DAT is there and the script runs out in the browser. With code 2 it is
    // missing, and the script runs out at the error screen, while the shutdown is already under
    // way.
    for (int code : {1, 2}) {
        SCOPED_TRACE(code);
        SampleBoard board;
        if (code == 2) {
            ASSERT_EQ(unlink("CONFIG.DAT"), 0);
        }
        EXPECT_EQ(run_tivok({}, {}), code);
        std::vector<std::string> lines = logged();
        int entries = 0;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test;
        // its true or false is added as 1 or 0.
        for (const std::string &line : lines) entries += line.rfind(">>> Shutting down", 0) == 0;
        EXPECT_EQ(entries, 1);
        ASSERT_GE(lines.size(), 3u);
        // The code of the first cause stands: input that ends at the error screen must not turn
        // the 2 into a 1.
        EXPECT_EQ(lines.back(), "                 Code: " + std::to_string(code));
        expect_closing_screen();
    }
}

// The closing notice and the line for standard error say how the run
// ended: in order for Q and the help screen, with an error otherwise.
TEST_F(StartUp, ClosingWordsSayHowTheRunEnded) {
    const std::string kInOrder = "Your board's short messages are in order. Goodbye!";
    const std::string kFailed = "Tivok ended with an error. See TIVOK.LOG.";
    struct Ending {
        const char *name;
        std::vector<std::string> args;
        std::vector<int> script;
        // config false removes CONFIG.DAT; smw_dir true puts a directory in the place of
        // DATA/SMW.DAT.
        bool config, smw_dir;
        int status;
        std::string notice, note;
    } endings[] = {
        {"Quit", {}, keys("Q"), true, false, 0, kInOrder, ""},
        {"Help", {"/?"}, keys("x"), true, false, 255, kInOrder, ""},
        {"NoConfig",
         {},
         keys("x"),
         false,
         false,
         2,
         kFailed,
         "tivok: CONFIG.DAT *NOT* found in the current directory! (status 2); start tivok in "
         "the board's directory, or give it with --board DIR"},
        {"SmwNotAFile",
         {},
         keys("x"), // a directory in SMW.DAT's place
         true,
         true,
         5,
         kFailed,
         "tivok: Error accessing DATA\\SMW.DAT! (Is a directory) (status 5)"},
        {"InputEnds", {}, {}, true, false, 1, kFailed, "tivok: End of scripted input. (status 1)"},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.name);
        SampleBoard board;
        if (!e.config) {
            ASSERT_EQ(unlink("CONFIG.DAT"), 0);
        }
        if (e.smw_dir) {
            // The sample board's file has to go first, since mkdir fails on a name that exists.
            ASSERT_EQ(unlink("DATA/SMW.DAT"), 0);
            ASSERT_EQ(mkdir("DATA/SMW.DAT", 0755), 0);
        }
        EXPECT_EQ(run_tivok(e.args, e.script), e.status);
        EXPECT_EQ(row_text(12), e.notice);
        // Empty for the two orderly endings. Status 255 counts as one of them, so the note cannot
        // be derived from a nonzero status alone.
        EXPECT_EQ(mem_exit_note(), e.note);
        expect_closing_screen();
    }
}

// The line for standard error carries the cause that the error screen
// shows after the reason, and CONFIG.DAT's absence says how to go on.
TEST_F(StartUp, StandardErrorCarriesTheScreensCause) {
    struct Failure {
        const char *name;
        // A lambda without captures converts to this pointer type. The ASSERTs inside need a
        // function returning void, and a failed one leaves just the lambda, not the test.
        void (*spoil)();
        int status;
        std::string reason, cause;
    } failures[] = {
        {"NoDataDirectory", [] { ASSERT_EQ(std::system("rm -rf DATA"), 0); }, 5,
         "Error accessing DATA\\SMW.DAT!", "No such file or directory"},
        {"SmwNotAFile",
         [] {
             ASSERT_EQ(unlink("DATA/SMW.DAT"), 0);
             ASSERT_EQ(mkdir("DATA/SMW.DAT", 0755), 0);
         },
         5, "Error accessing DATA\\SMW.DAT!", "Is a directory"},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        SampleBoard board;
        // Runs after SampleBoard has laid out its files, as it removes or replaces some of them.
        f.spoil();
        EXPECT_EQ(run_tivok({}, keys("x")), f.status);
        ASSERT_FALSE(shots().empty());
        // One string serves both checks, so the screen and the standard error line cannot drift
        // apart in wording.
        std::string shown = f.reason + " (" + f.cause + ")";
        expect_error_screen(shots()[0], shown);
        EXPECT_EQ(mem_exit_note(),
                  "tivok: " + shown + " (status " + std::to_string(f.status) + ")");
    }
    SampleBoard board;
    LockHolder node("CONFIG.DAT");
    EXPECT_EQ(run_tivok({}, keys("x")), 3);
    expect_error_screen(shots()[0], "Could not read CONFIG.DAT! (in use by another process)");
    EXPECT_EQ(mem_exit_note(),
              "tivok: Could not read CONFIG.DAT! (in use by another process) (status 3)");
}

// A reason too long for one row goes on in the rows below, broken between
// words, each row in the colours the text has reached; past two rows the
// request for a key moves down below it.
TEST_F(StartUp, LongReasonWrapsBetweenWords) {
    // This path is 66 characters and has no blank to break at. With SMW.DAT! it makes a word of
    // 74, too long to follow the 29 characters of "The error is: Error accessing" in a row of 78.
    // So MissingDirectory takes three rows, though its 132 characters would fit in two by count
    // alone.
    const std::string long_dir =
        "DATA/the-practice-board-of-the-sysop/its-data-directory-kept-here/";
    const std::string damaged =
        "SMW.TVK is damaged: a pack is unfinished; check SMW.DAT and move the journal away";
    struct Case {
        const char *name;
        std::string dir; // the data directory, made for a journal; empty: DATA
        bool journal;    // a damaged journal there
        std::string reason;
        int rows;
    } cases[] = {
        {"DamagedJournal", "", true, "DATA/" + damaged, 2},
        {"MissingDirectory", long_dir, false,
         "Error accessing " + long_dir + "SMW.DAT! (No such file or directory)", 3},
        {"DamagedJournalThere", long_dir, true, long_dir + damaged, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SampleBoard board;
        std::string dir = c.dir.empty() ? "DATA/" : c.dir;
        // CONFIG.DAT is pointed at the longer directory, which exists only if the journal branch
        // below creates it; left missing, it produces the "No such file or directory" reason.
        if (!c.dir.empty()) write_config("CONFIG.DAT", c.dir.c_str(), "Orvane");
        if (c.journal) {
            // For DATA/ itself source and target are the same files, so cp has nothing useful to
            // do and may complain. The closing "true" makes the shell report 0 regardless.
            ASSERT_EQ(std::system(("mkdir -p " + dir + " && cp -n DATA/SMW.DAT DATA/USER.LST " +
                                   dir + " 2>/dev/null; true")
                                      .c_str()),
                      0);
            // 208 bytes: an opening mark, then filler, with the second mark put at offset 184, 24
            // bytes before the end. Having both marks, it is reported as damaged; a journal
            // without them, as in UnsealedJournalIsDropped, is simply removed.
            std::string journal = std::string("TVKPACK2") + std::string(200, '\x01');
            journal.replace(journal.size() - 24, 8, "TVKDONE2");
            write_file(dir + "SMW.TVK", journal);
        }
        EXPECT_EQ(run_tivok({}, keys("x")), 5);
        ASSERT_FALSE(shots().empty());
        const Shot &shot = shots()[0];
        std::string joined;
        for (int row = 19; row < 19 + c.rows; ++row) {
            std::string text = shot.row(row);
            SCOPED_TRACE(row);
            ASSERT_FALSE(text.empty());
            EXPECT_LE(text.size(), 78u);
            if (row > 19) {
                // Each break uses up one blank, so putting one back between rows must restore the
                // reason exactly.
                joined += " ";
                int col = center(text.c_str(), 80);
                EXPECT_EQ(shot.attr(col, row), 0x0F) << "the reason's white goes on";
            }
            joined += text;
        }
        EXPECT_EQ(joined, "The error is: " + c.reason);
        // Two rows of reason fill 19 and 20 and leave the request at its usual 21; three rows
        // reach 21 and push it to 22.
        int press = c.rows > 2 ? 19 + c.rows : 21;
        EXPECT_EQ(shot.row(press), "Press any key!");
    }
}

// ------------------------------------------------------------ Log, Debug

class LogFileTest : public StartUp {
  protected:
    void SetUp() override {
        StartUp::SetUp();
        mem_reset();
        ldbt_reset();
        OkDebug = 0;
        OkLogEntry = 1;
        // The relative name lands in the temporary directory because the member dir is constructed
        // before SetUp is called.
        LogFile = ts_open_append("TIVOK.LOG");
        ASSERT_NE(LogFile, nullptr);
    }
    void TearDown() override {
        ts_close_all();
        // Cleared together with the close, so that no later test logs through a stream that is
        // gone.
        LogFile = nullptr;
        OkDebug = 0;
        OkLogEntry = 1;
        StartUp::TearDown();
    }
    TempDir dir;
};

TEST_F(LogFileTest, EntriesAndTheLogSwitch) {
    Log("one %d", 1);
    OkLogEntry = 0;
    Log("not written");
    // This line is written with OkLogEntry at 0 and OkDebug at 0 too: Debug looks at neither
    // switch. Testing OkDebug is left to callers such as SystemError and FileExist, and OkLogEntry
    // must come back unchanged.
    Debug("debug %s", "after /L");
    EXPECT_EQ(OkLogEntry, 0);
    OkLogEntry = 1;
    Debug("two\nlines");
    // Text passed as an argument is not formatted a second time, so its percent sign stays as it
    // is.
    Log("%s", "100% literal");
    EXPECT_EQ(read_file("TIVOK.LOG"),
              "one 1\r\nDEBUG: debug after /L\r\nDEBUG: two\r\nlines\r\n100% literal\r\n");
}

TEST_F(LogFileTest, EntriesAreCutAt511) {
    std::string text(600, 'a');
    Log("%s", text.c_str());
    Debug("%s", text.c_str());
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(511, 'a'));
    // The limit of 511 covers the prefix: "DEBUG: " takes 7 characters and leaves 504 for the
    // text. The line end is not part of the count.
    EXPECT_EQ(lines[1], "DEBUG: " + std::string(504, 'a'));
}

// With the log's stream closed nothing reaches TIVOK.LOG, whatever the
// switches say, nothing is drawn instead, and the run goes on; a stream
// opened again takes the entries that follow, and only those.
TEST_F(LogFileTest, NoStreamNoLines) {
    Log("before");
    ts_close_all();
    LogFile = nullptr;
    // Kept to prove that entries without a stream do not fall through to the screen.
    std::string screen = screen_now().cells;
    OkLogEntry = 0;
    OkDebug = 1;
    Log("nothing");
    Debug("nothing");
    SystemError(2, "X");
    EXPECT_EQ(OkLogEntry, 0);
    OkLogEntry = 1;
    Log("nothing");
    Debug("nothing");
    SystemError(5, "X");
    EXPECT_EQ(read_file("TIVOK.LOG"), "before\r\n");
    EXPECT_EQ(screen_now().cells, screen);
    LogFile = ts_open_append("TIVOK.LOG");
    ASSERT_NE(LogFile, nullptr);
    OkDebug = 0;
    Log("after");
    EXPECT_EQ(read_file("TIVOK.LOG"), "before\r\nafter\r\n");
}

struct SystemErrorCase {
    int16_t error;
    const char *line; // null: nothing
};

TEST_F(LogFileTest, SystemErrorMessages) {
    const SystemErrorCase cases[] = {
        {2, "DEBUG: ERR: Tivok could not locate F.DAT!"},
        {4, "DEBUG: ERR: Too many files open. Increase FILES= setting in CONFIG.SYS!"},
        {5, "DEBUG: ERR: Permission to access F.DAT denied!"},
        {6, "DEBUG: ERR: Tivok error (BADF). Please notify Orvane"},
        {8, "DEBUG: ERR: F.DAT requires more memory to run!"},
        {12, "DEBUG: ERR: Tivok error (INVACC). Please notify Orvane!"},
        {19, "DEBUG: ERR: Tivok error (INVAL). Please notify Orvane"},
        {20, "DEBUG: ERR: Tivok error (2BIG). Please notify Orvane!"},
        {21, "DEBUG: ERR: Tivok error (NOEXEC). Please notify Orvane!"},
        {0, nullptr},
        {1, nullptr},
        {3, nullptr},
        {7, nullptr},
        {13, nullptr},
        {-1, nullptr},
    };
    // The same list is run twice: with OkDebug at 0 no number may log a line, and with 1 only
    // those that have a message.
    for (uint8_t debug : {0, 1}) {
        OkDebug = debug;
        for (const SystemErrorCase &c : cases) {
            SCOPED_TRACE(testing::Message() << "error " << c.error << " debug " << int(debug));
            // The log grows through the whole loop, so the test compares the growth, not the
            // total.
            size_t before = log_lines().size();
            SystemError(c.error, "F.DAT");
            std::vector<std::string> lines = log_lines();
            if (debug && c.line) {
                ASSERT_EQ(lines.size(), before + 1);
                EXPECT_EQ(lines.back(), c.line);
            } else {
                EXPECT_EQ(lines.size(), before);
            }
        }
    }
}

TEST_F(LogFileTest, FileExist) {
    OkDebug = 1;
    write_file("CONFIG.DAT", "x");
    mkdir("DATA", 0755);
    struct Case {
        const char *path;
        // A missing directory and a plain file used as one give the same message as a missing
        // file, since both host errors become number 2.
        uint8_t result;
        const char *line;
    } cases[] = {
        {"CONFIG.DAT", 1, nullptr},
        {"config.dat", 1, nullptr}, // as DOS finds it
        {"DATA", 1, nullptr},       // a directory counts
        {"data\\", 1, nullptr},
        {"NOFILE.DAT", 0, "DEBUG: ERR: Tivok could not locate NOFILE.DAT!"},
        {"NODIR\\SMW.DAT", 0, "DEBUG: ERR: Tivok could not locate NODIR\\SMW.DAT!"},
        {"CONFIG.DAT/SMW.DAT", 0, "DEBUG: ERR: Tivok could not locate CONFIG.DAT/SMW.DAT!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        size_t before = log_lines().size();
        EXPECT_EQ(FileExist(c.path), c.result);
        std::vector<std::string> lines = log_lines();
        if (c.line) {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.line);
        } else {
            EXPECT_EQ(lines.size(), before);
        }
    }
    OkDebug = 0;
    EXPECT_EQ(FileExist("NOFILE.DAT"), 0);
    // The three lines come from the three missing paths in the table; the call just made adds
    // none.
    EXPECT_EQ(log_lines().size(), 3u) << "no debug line without /DEBUG";
}

TEST_F(LogFileTest, ReturnErrorWaitsAndLeavesItsMessage) {
    DisplayScreen(1);
    mem_set_keys(keys("ab"));
    EXPECT_EQ(ReturnError("No user selected! (search user)"), -1);
    EXPECT_EQ(mem_keys_left(), 1u);
    std::string shown = "No user selected! (search user)  Press any key!";
    // The string is indexed from 0 and the screen from 1, so offset 2 is column 3, where the
    // message starts.
    EXPECT_EQ(screen_row(21).substr(2, shown.size()), shown);
    EXPECT_EQ(attr_at(3, 21), 0x0C);
    EXPECT_EQ(attr_at(2, 21), 0x0F) << "column 2 keeps the image's blank";
    // The log receives the message alone, without the request for a key.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"No user selected! (search user)"});
}

// ------------------------------------------------------------ DOS files

TEST(DosErrno, HostToRunTime) {
    // Many host errors share one number; EWOULDBLOCK, which a refused lock gives, becomes 5 like a
    // denied permission. Errors outside the table, such as EIO, become 0.
    const std::pair<int, int> table[] = {
        {0, 0},      {ENOENT, 2},  {ENOTDIR, 2}, {EMFILE, 4},      {ENFILE, 4},
        {EACCES, 5}, {EPERM, 5},   {EROFS, 5},   {EWOULDBLOCK, 5}, {EBADF, 6},
        {ENOMEM, 8}, {EINVAL, 19}, {E2BIG, 20},  {ENOEXEC, 21},
    };
    for (auto [host, dos] : table) EXPECT_EQ(dos_errno_from_host(host), dos) << strerror(host);
    for (int other : {EIO, ENOSPC, EEXIST, EINTR})
        EXPECT_EQ(dos_errno_from_host(other), 0) << strerror(other);
}

// What the open leaves in dos_errno for real failures of the host.
TEST(DosErrno, FromFailedOpens) {
    TempDir dir;
    write_file("FILE", "x");
    EXPECT_LT(dos_open("MISSING", kDosRead, kShareCompat), 0);
    EXPECT_EQ(dos_errno, 2);
    EXPECT_LT(dos_open("NODIR/FILE", kDosRead, kShareCompat), 0);
    EXPECT_EQ(dos_errno, 2);
    EXPECT_LT(dos_open("FILE/FILE", kDosRead, kShareCompat), 0);
    EXPECT_EQ(dos_errno, 2);
    // A handle that was not opened fails as EBADF, number 6.
    EXPECT_EQ(dos_close(12345), -1);
    EXPECT_EQ(dos_errno, 6);
}

// A fault on one file counts that file's calls only: its name in any letter
// case at the end of the path, the positional calls with the others; a
// fault on any file beside it counts every call of its service.
TEST(DosFaults, ByFileAndService) {
    TempDir dir;
    mkdir("data", 0755);
    // oldsmw.dat ends in the same letters as smw.dat. It is there to show that a fault needs the
    // whole file name, not just a matching tail.
    for (const char *f : {"data/smw.dat", "data/oldsmw.dat", "data/user.lst", "data/smw.tvn"})
        write_file(f, "");
    int smw = dos_open("DATA\\SMW.DAT", kDosReadWrite, kShareCompat);
    int old = dos_open("data/oldsmw.dat", kDosReadWrite, kShareCompat);
    int users = dos_open("data/user.lst", kDosReadWrite, kShareCompat);
    ASSERT_TRUE(smw >= 0 && old >= 0 && users >= 0);
    sys_fault_on("SMW.DAT", "write", 2, EIO);
    EXPECT_EQ(dos_write(old, "a", 1), 1);
    EXPECT_EQ(dos_write(smw, "a", 1), 1);
    EXPECT_EQ(dos_write(users, "a", 1), 1);
    EXPECT_EQ(dos_pwrite(smw, "b", 1, 1), -1) << "the second write on smw.dat";
    EXPECT_EQ(dos_write(smw, "c", 1), 1) << "a fault fires once";
    sys_fault("write", 3, ENOSPC);
    sys_fault_on("user.lst", "write", 1, EIO);
    // The count for any file starts here: this is write 1, the failing write on user.lst is 2, and
    // the one on oldsmw.dat is 3. A call that fails through its own fault therefore still counts
    // for the general one.
    EXPECT_EQ(dos_write(smw, "d", 1), 1);
    EXPECT_EQ(dos_write(users, "b", 1), -1);
    EXPECT_EQ(dos_host_errno, EIO);
    EXPECT_EQ(dos_write(old, "b", 1), -1) << "the third write on any file";
    EXPECT_EQ(dos_host_errno, ENOSPC);
    sys_fault_on("SMW.TVK", "rename", 1, EIO);
    // The fault names the target, smw.tvk, while the file being moved is smw.tvn.
    EXPECT_EQ(dos_rename("data/smw.tvn", "data/smw.tvk"), -1) << "a rename goes by either name";
    sys_fault_on("smw.dat", "open", 1, EACCES);
    int other = dos_open("data/oldsmw.dat", kDosRead, kShareCompat);
    EXPECT_GE(other, 0);
    EXPECT_LT(dos_open("data/SMW.DAT", kDosRead, kShareCompat), 0);
    sys_fault_clear();
    for (int h : {smw, old, users, other}) dos_close(h);
    // Four writes were tried on this file: a, b, c and d. The failed b put nothing down and did
    // not move the position, so c follows a directly.
    EXPECT_EQ(read_file("data/smw.dat"), "acd");
}

// A child process tries the lock a board node takes: true when it got it.
bool node_could_lock(const char *path) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child opens the file anew because flock belongs to the open file description:
        // through a handle inherited from the parent it would share the parent's lock and not
        // compete with it.
        int fd = open(path, O_RDWR);
        // _exit skips the exit handlers and buffers copied from the parent. The lock disappears
        // with the child, so the probe leaves the file as free as it found it.
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Sharing, ExclusiveAgainstAnotherProcess) {
    TempDir dir;
    write_file("SMW.DAT", std::string(85, 'a'));
    // Shorter than the 1000 put back at the end, so that the refused open below gives up sooner;
    // the setting is global and would otherwise carry over to later tests.
    dos_share_retry_ms = 100;
    {
        LockHolder node("SMW.DAT");
        EXPECT_LT(dos_open("SMW.DAT", kDosReadWrite, kShareDenyRW), 0);
        EXPECT_EQ(dos_errno, 5) << "a sharing conflict";
        int compat = dos_open("SMW.DAT", kDosRead, kShareCompat);
        EXPECT_GE(compat, 0) << "compatibility mode takes no lock";
        if (compat >= 0) dos_close(compat);
    }
    // The holder's block has ended, so its lock is gone; the lower-case name must reach the same
    // file, which node_could_lock then probes under its real name.
    int mine = dos_open("smw.dat", kDosReadWrite, kShareDenyRW);
    ASSERT_GE(mine, 0) << "free again once the node lets go";
    EXPECT_FALSE(node_could_lock("SMW.DAT"));
    dos_close(mine);
    EXPECT_TRUE(node_could_lock("SMW.DAT"));
    dos_share_retry_ms = 1000;
}

} // namespace
