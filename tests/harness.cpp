// Whole runs of the program through the in-memory console.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver.h"
#include "run.h"
#include "sample_board.h"

// Gives the tests other processes to contend with, boards to run on, and whole runs of the program
// inside the test's own process. run_tivok feeds scripted keys to the in-memory console, takes a
// Shot of the screen at each key read and turns the program's exit into a return value. Shots, the
// status history and the hooks are globals shared between calls: run_hook and watch_status are
// called before the run they are for, and their results are read after it. The screen and log
// readers at the end look at what a run left.
LockHolder::LockHolder(const std::string &path) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        // flock waits its turn, so the byte that releases the constructor is not written until
        // this call has returned.
        if (fd >= 0) flock(fd, LOCK_EX);
        char c = fd >= 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        // The lock lasts as long as this process keeps the file open, so it sleeps until it is
        // killed.
        pause();
        _exit(0);
    }
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c != 'y') throw std::runtime_error("lock holder");
    close(ready[0]);
    close(ready[1]);
}

LockHolder::~LockHolder() {
    release();
}

void LockHolder::release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Once the child is reaped its descriptors are closed, so the lock is free when release
    // returns. The -1 below makes a second call, such as the destructor's, do nothing.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

NodeProcess::NodeProcess(const std::function<void(int control, int report)> &body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return;
    pid = fork();
    if (pid == 0) {
        // Each side closes the ends it does not use. If the child kept its copy of the control
        // pipe's write end, hang_up would never reach it as end of file.
        close(down[1]);
        close(up[0]);
        body(down[0], up[1]);
        // _exit skips the exit handlers and stdio buffers inherited from the test program, which
        // would otherwise run or print twice.
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    control = down[1];
    status = up[0];
}

NodeProcess::~NodeProcess() {
    // The guard matters: finished sets pid to -1, and kill with -1 would signal every process it
    // may.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    hang_up();
    if (status >= 0) close(status);
}

void NodeProcess::tell(char c) const {
    if (write(control, &c, 1) != 1) std::perror("node control");
}

// Gives 0 both when nothing comes within ms and when the child has closed its end.
char NodeProcess::heard(int ms) const {
    struct pollfd p = {status, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, ms) == 1 && read(status, &c, 1) != 1) c = 0;
    return c;
}

void NodeProcess::hang_up() {
    if (control >= 0) close(control);
    control = -1;
}

// Looks every 2 ms without blocking. False means a bad end or no end yet; in the second case pid
// is kept, so the destructor still kills the child.
bool NodeProcess::finished(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(st) && WEXITSTATUS(st) == 0;
        }
        usleep(2000);
    }
    return false;
}

SampleBoard::SampleBoard() {
    make_sample_board(".");
}

LowerCaseBoard::LowerCaseBoard(const std::vector<ShortMsgRec> &ssms,
                               const std::vector<UserRec> &users) {
    mkdir("data", 0755);
    write_config("config.dat", "data", "Orvane");
    // The parameter hides the method of the same name, hence this->.
    write_users(this->users(), users);
    if (!ssms.empty()) write_ssms(smw(), ssms);
}

std::vector<int> keys(const std::string &bytes) {
    std::vector<int> out;
    // Read as unsigned, so a byte such as 0xE4 becomes key 228 and not a negative number.
    for (unsigned char c : bytes) out.push_back(c);
    return out;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

namespace {

std::vector<Shot> taken;
void (*user_hook)(int) = nullptr;

// The shot comes before the hook, so it shows the screen as the program left it, without what the
// hook does.
void take_shot(int read_number) {
    taken.push_back(screen_now());
    if (user_hook) user_hook(read_number);
}

bool blank_cell(uint8_t c, uint8_t attr) {
    // 0xDB is the solid block; with a black foreground it looks the same as a space.
    return c == ' ' || c == 0 || (c == 0xDB && (attr & 0x0F) == 0);
}

} // namespace

uint8_t Shot::ch(int col, int row) const {
    // Columns and rows count from 1, and a cell is a character byte followed by its attribute:
    // column 3 of row 1 is bytes 4 and 5.
    return static_cast<uint8_t>(cells[((row - 1) * kScreenCols + col - 1) * 2]);
}
uint8_t Shot::attr(int col, int row) const {
    return static_cast<uint8_t>(cells[((row - 1) * kScreenCols + col - 1) * 2 + 1]);
}

std::string Shot::row(int r) const {
    std::string out;
    for (int col = 1; col <= kScreenCols; ++col)
        out += blank_cell(ch(col, r), attr(col, r)) ? ' ' : static_cast<char>(ch(col, r));
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

const std::vector<Shot> &shots() {
    return taken;
}

std::string status_text(const Shot &shot) {
    std::string out;
    // Only the right end is trimmed, so a text's distance from column 3 can still be seen.
    for (int col = 3; col <= 79; ++col)
        out += blank_cell(shot.ch(col, 21), shot.attr(col, 21))
                   ? ' '
                   : static_cast<char>(shot.ch(col, 21));
    size_t end = out.find_last_not_of(' ');
    return end == std::string::npos ? "" : out.substr(0, end + 1);
}

Shot screen_now() {
    return Shot{std::string(reinterpret_cast<const char *>(con_cell_memory(kVideoModeColour)),
                            kScreenBytes)};
}

void run_hook(void (*hook)(int read_number)) {
    user_hook = hook;
}

namespace {
bool watching = false;
std::vector<std::string> history;

std::string last_status;

// `now` is `before` with cells blanked: the line is being cleared.
bool clearing(const std::string &before, const std::string &now) {
    // Trailing blanks are already trimmed, so wiping from the right shows up as a shorter text.
    // From "Sending", both "Send" and "  nding" count as clearing, "Sent" does not.
    if (now.size() > before.size()) return false;
    for (size_t k = 0; k < now.size(); ++k)
        if (now[k] != before[k] && now[k] != ' ') return false;
    return true;
}

void record_status() {
    std::string now = status_text(screen_now());
    if (now == last_status) return;
    bool cleared = now.empty() || clearing(last_status, now);
    // A line being printed grows cell by cell: keep only the finished text.
    bool growing = !history.empty() && last_status == history.back() &&
                   now.size() > last_status.size() && now.rfind(last_status, 0) == 0;
    if (growing)
        history.back() = now;
    else if (!cleared)
        history.push_back(now);
    // Updated for half-cleared lines as well, so the next change is compared with what was really
    // on the screen.
    last_status = now;
}
} // namespace

void watch_status() {
    watching = true;
}
const std::vector<std::string> &status_history() {
    return history;
}

// user_hook and watching are cleared at the end, so each serves one run. The shots stay until the
// next run, the status history until the next watched one.
int run_tivok(const std::vector<std::string> &args, const std::vector<int> &script) {
    run_reset();
    mem_reset();
    mem_set_keys(script);
    taken.clear();
    mem_on_key(take_shot);
    if (watching) {
        history.clear();
        last_status.clear();
        mem_on_change(record_status);
    }
    dos_share_retry_ms = 50;
    std::vector<std::string> owned = {"tivok"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of owned, so owned must not change from here on.
    for (auto &a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1000; // unreachable: the run always ends in sys_exit
    try {
        tivok_main(static_cast<int>(owned.size()), argv.data());
    } catch (const MemExit &e) {
        status = e.status;
    }
    user_hook = nullptr;
    watching = false;
    return status;
}

uint8_t char_at(int col, int row) {
    return con_cell_memory(kVideoModeColour)[((row - 1) * kScreenCols + col - 1) * 2];
}

uint8_t attr_at(int col, int row) {
    return con_cell_memory(kVideoModeColour)[((row - 1) * kScreenCols + col - 1) * 2 + 1];
}

std::string screen_row(int row) {
    std::string out;
    for (int col = 1; col <= kScreenCols; ++col) out += static_cast<char>(char_at(col, row));
    return out;
}

bool screen_all(uint8_t ch, uint8_t attr) {
    const uint8_t *cells = con_cell_memory(kVideoModeColour);
    for (int i = 0; i < kScreenBytes; i += 2)
        if (cells[i] != ch || cells[i + 1] != attr) return false;
    return true;
}

std::string row_text(int row) {
    return screen_now().row(row);
}

std::string log_text() {
    std::string raw = read_file("TIVOK.LOG"), out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Drops a CR only before an LF; a lone one stays in the text.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += raw[i];
    }
    return out;
}

std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::stringstream ss(log_text());
    std::string line;
    while (std::getline(ss, line)) {
        if (line.empty() || line.rfind("[" TIVOK_VERSION " log opened: ", 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

namespace {
bool become(bool sysop) {
    gid_t groups[] = {kBoardGid};
    // Groups first and the user last: after setuid the process no longer has root's right to
    // change its groups.
    if (sysop) return setgroups(1, groups) == 0 && setgid(kSysopUid) == 0 && setuid(kSysopUid) == 0;
    return setgroups(0, nullptr) == 0 && setgid(kBoardGid) == 0 && setuid(kBoardUid) == 0;
}
} // namespace

int as_user(bool sysop, const std::function<int()> &fn) {
    pid_t pid = fork();
    // 99 says the change of user failed and fn was not run, so fn should not return it. Only the
    // low eight bits of fn's result get through.
    if (pid == 0) _exit(become(sysop) ? fn() : 99);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is told as the shell does: SIGKILL, 9, gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
