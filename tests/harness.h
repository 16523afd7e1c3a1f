// Whole runs of the program through the in-memory console, in a board of
// their own, with the screen, the log and the files to look at afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memcon.h"
#include "tivok.h"

// A fresh folder that is the current directory while the object lives.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

// The sample board in a TempDir: CONFIG.DAT here, USER.LST and SMW.DAT in
// DATA/ (CONFIG.DAT names it "DATA\").
struct SampleBoard : TempDir {
    SampleBoard();
    std::string smw() const { return "DATA/SMW.DAT"; }
    std::string users() const { return "DATA/USER.LST"; }
};

// A board as a Linux installation of WWIV keeps it: config.dat here naming
// "data" (no trailing separator), data/user.lst and data/smw.dat, all in
// lower case, with the sample board's users and SSMs.
struct LowerCaseBoard : TempDir {
    LowerCaseBoard();
    std::string smw() const { return "data/smw.dat"; }
    std::string users() const { return "data/user.lst"; }
    std::string journal() const { return "data/smw.tvk"; }
};

// Another process (a board node) holding a file with an exclusive lock
// while the object lives.
class LockHolder {
  public:
    explicit LockHolder(const std::string &path);
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    void release();

  private:
    int pid_ = -1;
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
// The visible characters of a row from col, trailing blanks and blocks cut.
std::string row_text(int row);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
std::vector<ShortMsgRec> read_ssms(const std::string &path);
// The log with CR LF turned into "\n".
std::string log_text();
// The log's lines after the run header (without the header's lines).
std::vector<std::string> log_lines();
std::string ssm_bytes(const std::vector<ShortMsgRec> &ssms);
