// A data directory of its own for the file operations of misc: a fresh cwd
// with DATA/, the log open, the in-memory console blank, no fault armed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "driver.h"
#include "harness.h"
#include "ldbt.h"
#include "misc.h"
#include "platform/platform.h"
#include "sample_board.h"

class MiscFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir("DATA", 0755);
        std::memset(&syscfg, 0, sizeof syscfg);
        std::snprintf(syscfg.datadir, sizeof syscfg.datadir, "%s", "DATA/");
        SetBoardCase(); // upper case here, whatever a run before decided
        mem_reset();
        con_on_stop(nullptr);
        use_screen_hooks();
        ldbt_reset();
        sys_fault_clear();
        dos_share_retry_ms = 50;
        OkDebug = 0;
        LogFile = ts_open_append("TIVOK.LOG");
        OkLogEntry = 1;
    }
    void TearDown() override {
        sys_fault_clear();
        ts_close_all();
        LogFile = nullptr;
        OkDebug = 0;
    }

    TempDir dir;
    const std::string smw = "DATA/SMW.DAT";
    const std::string tvk = "DATA/SMW.TVK";
    const std::string users = "DATA/USER.LST";
};

// SSMs "SSM 0", "SSM 1", ... to the users given (touser = users[i]).
inline std::vector<ShortMsgRec> ssms_to(const std::vector<uint16_t> &touser) {
    std::vector<ShortMsgRec> out;
    for (size_t i = 0; i < touser.size(); ++i)
        out.push_back(make_ssm(("SSM " + std::to_string(i)).c_str(), touser[i]));
    return out;
}

// Every text row 21 showed once a write had finished, in order: a line
// still being drawn (a prefix, or digits half overwritten) is not one.
inline std::vector<std::string> &status_lines() {
    static std::vector<std::string> lines;
    return lines;
}

// The last column of a row that shows something, 0 for a blank row.
inline int last_visible_col(int row) {
    for (int col = kScreenCols; col >= 1; --col) {
        uint8_t c = char_at(col, row);
        bool blank = c == ' ' || c == 0 || (c == 0xDB && (attr_at(col, row) & 0x0F) == 0);
        if (!blank) return col;
    }
    return 0;
}

inline void follow_status_line() {
    status_lines().clear();
    mem_on_change([] {
        std::string now = row_text(21);
        if (now.empty() || con_wherey() != 21 || con_wherex() != last_visible_col(21) + 1) return;
        auto &lines = status_lines();
        if (!lines.empty() && now.compare(0, lines.back().size(), lines.back()) == 0)
            lines.back() = now; // the same line grown by one more character
        else
            lines.push_back(now);
    });
}

// Handles this process holds open.
inline int open_fd_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// True when no one holds the file locked: a board node could open it now.
inline bool lockable(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

inline mode_t file_mode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs fn in a child process that file permissions bind: as nobody when
// the tests run as root, who could write into a read-only folder. The
// current folder is handed to nobody first. The child's status, 99 when it
// could not drop its rights.
inline int run_unprivileged(int (*fn)()) {
    if (geteuid() == 0) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return 99;
        std::string cmd = std::string("chown -R 65534:65534 '") + cwd + "'";
        if (std::system(cmd.c_str()) != 0) return 99;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        _exit(fn());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 99;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// USER.LST of record 0 and these users (index + 1 = user number).
inline void write_user_list(const std::string &path, const std::vector<UserRec> &list) {
    std::vector<UserRec> all = {make_user("")};
    all.insert(all.end(), list.begin(), list.end());
    write_users(path, all);
}
