// A data directory of its own for the file operations of misc: a fresh cwd
// with DATA/, the log open, the in-memory console blank, no fault armed;
// and another process that holds a file locked the way a BBS node does.
#pragma once

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
        mem_reset();
        con_on_stop(nullptr);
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

inline bool file_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// SSMs "SSM 0", "SSM 1", ... to the users given (touser = users[i]).
inline std::vector<ShortMsgRec> ssms_to(const std::vector<uint16_t> &touser) {
    std::vector<ShortMsgRec> out;
    for (size_t i = 0; i < touser.size(); ++i)
        out.push_back(make_ssm(("SSM " + std::to_string(i)).c_str(), touser[i]));
    return out;
}

// A child process holding an exclusive flock on a file until destroyed.
class HeldByOther {
  public:
    explicit HeldByOther(const std::string &path) {
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(done[1]);
            int fd = open(path.c_str(), O_RDONLY);
            char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 1 : 0;
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            while (read(done[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        release_ = done[1];
        char ok = 0;
        held_ = read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~HeldByOther() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    HeldByOther(const HeldByOther &) = delete;
    HeldByOther &operator=(const HeldByOther &) = delete;
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Every distinct text row 21 showed, in order, while the hook was set.
inline std::vector<std::string> &status_lines() {
    static std::vector<std::string> lines;
    return lines;
}

inline void follow_status_line() {
    status_lines().clear();
    mem_on_change([] {
        std::string now = row_text(21);
        if (!now.empty() && (status_lines().empty() || status_lines().back() != now))
            status_lines().push_back(now);
    });
}
