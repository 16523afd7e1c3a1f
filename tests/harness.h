// Whole runs of the program through the in-memory console, in a board of
// their own, with the screen, the log and the files to look at afterwards,
// and board nodes in processes beside them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "platform/memcon.h"
#include "sample_board.h"
#include "tivok.h"

// The sample board in a TempDir: CONFIG.DAT here, USER.LST and SMW.DAT in
// DATA/ (CONFIG.DAT names it "DATA\").
struct SampleBoard : TempDir {
    SampleBoard();
    std::string smw() const { return "DATA/SMW.DAT"; }
    std::string users() const { return "DATA/USER.LST"; }
};

// The sample board's live users' numbers (user 5 is deleted).
inline const std::vector<uint16_t> kLive = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12};

// A board as a Linux installation of WWIV keeps it: config.dat here naming
// "data" (no trailing separator), data/user.lst and data/smw.dat, all in
// lower case, with these SSMs (none: no smw.dat) and users.
struct LowerCaseBoard : TempDir {
    explicit LowerCaseBoard(const std::vector<ShortMsgRec> &ssms = {},
                            const std::vector<UserRec> &users = sample_users());
    std::string smw() const { return "data/smw.dat"; }
    std::string users() const { return "data/user.lst"; }
    std::string journal() const { return "data/smw.tvk"; }
};

// The accounts of a board installed under its own user: the board's
// account and group, and a sysop with a user of his own who belongs to
// that group.
constexpr uid_t kBoardUid = 12345;
constexpr gid_t kBoardGid = 12346;
constexpr uid_t kSysopUid = 12347;
// `fn` in a child process as the board's account (or, with `sysop`, as
// the sysop): its status, 128 + the signal when killed, 99 when it could
// not become that user (it takes root).
int as_user(bool sysop, const std::function<int()> &fn);

// Another process (a board node) holding a file with an exclusive lock
// while the object lives, or until released.
class LockHolder {
  public:
    explicit LockHolder(const std::string &path);
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool held() const { return pid_ > 0; }
    void release();

  private:
    int pid_ = -1;
};

// A board node in a child process of its own, running `body` with the read
// end of a command pipe and the write end of a report pipe; killed, if
// still there, when the object goes.
struct NodeProcess {
    int pid = -1;
    int control = -1; // write end of the node's command pipe
    int status = -1;  // read end of the node's report pipe

    explicit NodeProcess(const std::function<void(int control, int report)> &body);
    ~NodeProcess();
    NodeProcess(const NodeProcess &) = delete;
    NodeProcess &operator=(const NodeProcess &) = delete;

    void tell(char c) const;
    // The node's next report byte, 0 when none came within `ms`.
    char heard(int ms) const;
    // Closes the command pipe: the node's end of input.
    void hang_up();
    // True when the node ended by itself, with status 0, within `seconds`.
    bool finished(double seconds);
};

// Keys: bytes, or kKeyExtended | scan code.
std::vector<int> keys(const std::string &bytes);
std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b);
constexpr int kPgDn = kKeyExtended | 0x51;
constexpr int kDel = kKeyExtended | 0x53;
constexpr int kF10 = kKeyExtended | 0x44;
constexpr int kUp = kKeyExtended | 0x48;

// Runs the program with these arguments (the program name is added) and
// keys; the exit status. The run's screen stays in the console model.
int run_tivok(const std::vector<std::string> &args, const std::vector<int> &script);
// A hook for the next run, called at every key read (after its shot), to
// change files between the keys.
void run_hook(void (*hook)(int read_number));

// Records every distinct text the status line shows during the next run
// (a text is kept once it is finished, not as it grows).
void watch_status();
const std::vector<std::string> &status_history();

// The screen as the sysop saw it when a key was read.
struct Shot {
    std::string cells; // 4000 bytes
    uint8_t ch(int col, int row) const;
    uint8_t attr(int col, int row) const;
    // The visible characters of a row, as row_text gives them.
    std::string row(int row) const;
};
// The status line of a shot: columns 3 to 79 of row 21, trailing blanks cut.
std::string status_text(const Shot &shot);
// One shot per key read of the last run, in order: shots()[0] is the screen
// at the first key read.
const std::vector<Shot> &shots();
// The screen now, as a shot.
Shot screen_now();

// The screen now: a row's characters (1-based row), one cell.
std::string screen_row(int row);
uint8_t char_at(int col, int row);
uint8_t attr_at(int col, int row);
// True when every cell of the screen now holds `ch` in `attr`.
bool screen_all(uint8_t ch, uint8_t attr);
// The visible characters of a row from col, trailing blanks and blocks cut.
std::string row_text(int row);

// The log with CR LF turned into "\n".
std::string log_text();
// The log's lines after the run header (without the header's lines).
std::vector<std::string> log_lines();
