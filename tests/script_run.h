// The real program run as a script would run it: with no terminal, its
// standard output on a pipe the test reads as it comes (for the runs that
// stay, such as --list --follow), or whole into a string once it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"

namespace script_run {

inline double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The tab-separated fields of one line of --list.
inline std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return out;
        at = tab + 1;
    }
}

// The real program (or a copy of it) in place of this (forked) process,
// with these arguments; 127 when it cannot be run.
[[noreturn]] inline void exec_tivok(const std::vector<std::string> &args,
                                    const char *program = TIVOK_BINARY) {
    std::vector<char *> argv = {const_cast<char *>(program)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
}

// The exit status of a process that ended, 128 + the signal when killed.
inline int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits up to `seconds` for a child to end and kills it past them (*late
// then says so); its exit_code.
inline int reap(pid_t pid, double seconds, bool *late = nullptr) {
    double until = now_s() + seconds;
    int status = 0;
    if (late) *late = false;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (now_s() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (late) *late = true;
            break;
        }
        usleep(2000);
    }
    return exit_code(status);
}

// A run of the program in the current directory, standard input from
// /dev/null, standard error into run.err, standard output on a pipe (of
// `pipe_size` bytes when not 0), or into the file `output` when given.
class ScriptRun {
  public:
    explicit ScriptRun(const std::vector<std::string> &args, int pipe_size = 0,
                       const char *output = nullptr) {
        int p[2] = {-1, -1};
        if (output) {
            p[1] = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (p[1] < 0) return;
        } else if (pipe2(p, O_CLOEXEC) != 0) {
            return;
        } else if (pipe_size && fcntl(p[1], F_SETPIPE_SZ, pipe_size) < pipe_size) {
            close(p[0]);
            close(p[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            int in = open("/dev/null", O_RDONLY);
            int err = open("run.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(p[1], 1);
            dup2(err, 2);
            setenv("LC_ALL", "C.UTF-8", 1);
            exec_tivok(args);
        }
        close(p[1]);
        out_ = p[0];
    }
    ~ScriptRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    ScriptRun(const ScriptRun &) = delete;
    ScriptRun &operator=(const ScriptRun &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int output() const { return out_; }

    // The next whole line of the output (without its "\n"), waiting up to
    // `seconds`; false when none came by then or the output ended.
    bool line(std::string *got, double seconds) {
        double until = now_s() + seconds;
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                *got = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return true;
            }
            double left = until - now_s();
            if (left < 0 || !read_some(static_cast<int>(left * 1000) + 1)) return false;
        }
    }
    // Everything the output holds until it ends (at most `seconds`).
    std::string rest(double seconds) {
        double until = now_s() + seconds;
        while (now_s() < until && read_some(static_cast<int>((until - now_s()) * 1000) + 1)) {
        }
        std::string all;
        all.swap(pending_);
        return all;
    }
    // The exit status once it ends (128 + the signal when killed), -1 when
    // it did not end within `seconds`.
    int wait(double seconds) {
        double until = now_s() + seconds;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (now_s() > until) return -1;
            usleep(2000);
        }
        pid_ = -1;
        return exit_code(status);
    }
    bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    // Reads what came within `ms`; false at the end of the output or when
    // nothing came.
    bool read_some(int ms) {
        struct pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[65536];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

} // namespace script_run
