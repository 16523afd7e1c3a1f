// A BBS node working on SMW.DAT beside Tivok: it takes the file with the
// same exclusive flock Tivok's file layer takes, appends SSMs and removes
// the SSMs of users who "log on", and journals every record it adds or
// removes while it still holds the lock.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tivok.h"

struct NodeOptions {
    std::string smw;             // path of SMW.DAT
    std::vector<uint16_t> users; // the users this node sends to and logs on
    unsigned seed = 1;
    unsigned hold_ms = 1;     // how long each turn keeps the lock
    unsigned pause_ms = 2;    // between turns
    unsigned hog_ms = 150;    // the lock time once told to hog
    uint16_t first_id = 1000; // tosys of the first SSM sent (ids count up)
    int control = -1;         // read end: 'h' hog, 'p' pause, 'g' go, EOF stop
    bool paused = false;      // wait for 'g' before the first turn
    FILE *journal = nullptr;  // 'A' or 'R' and the 85 bytes, per record
    double seconds = 0;       // stop after this long (0: only at EOF)
};

inline void node_sleep_ms(unsigned ms) {
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// SMW.DAT locked, on the file its name gives now: a packer may have put a
// new file in its place while this node waited for the lock.
inline int node_lock(const std::string &smw) {
    for (;;) {
        int fd = open(smw.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX) != 0) {
            close(fd);
            return -1;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(smw.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
}

inline void node_journal(FILE *journal, char kind, const ShortMsgRec &rec) {
    if (!journal) return;
    std::fputc(kind, journal);
    std::fwrite(&rec, sizeof rec, 1, journal);
    std::fflush(journal);
}

// Appends after the last whole record.
inline bool node_append(int fd, const ShortMsgRec &rec) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    off_t at = st.st_size / static_cast<off_t>(sizeof rec) * static_cast<off_t>(sizeof rec);
    return pwrite(fd, &rec, sizeof rec, at) == static_cast<ssize_t>(sizeof rec);
}

// A user logs on and reads the SSMs waiting: they leave the file, the
// others close up in order. The records removed are handed back.
inline std::vector<ShortMsgRec> node_log_on(int fd, uint16_t user) {
    std::vector<ShortMsgRec> removed, kept;
    struct stat st;
    if (fstat(fd, &st) != 0) return removed;
    std::vector<ShortMsgRec> all(static_cast<size_t>(st.st_size) / sizeof(ShortMsgRec));
    if (!all.empty() && pread(fd, all.data(), all.size() * sizeof(ShortMsgRec), 0) !=
                            static_cast<ssize_t>(all.size() * sizeof(ShortMsgRec)))
        return removed;
    for (const ShortMsgRec &r : all) (r.touser == user ? removed : kept).push_back(r);
    if (removed.empty()) return removed;
    ssize_t bytes = static_cast<ssize_t>(kept.size() * sizeof(ShortMsgRec));
    if ((bytes && pwrite(fd, kept.data(), static_cast<size_t>(bytes), 0) != bytes) ||
        ftruncate(fd, bytes) != 0)
        removed.clear();
    return removed;
}

// The next byte of the control pipe, -1 at its end, 0 when none came; a
// paused node waits for one.
inline int node_control(int control, bool wait) {
    if (control < 0) return 0;
    struct pollfd p = {control, POLLIN, 0};
    if (poll(&p, 1, wait ? -1 : 0) <= 0) return 0;
    char c;
    ssize_t n = read(control, &c, 1);
    if (n == 0) return -1;
    return n == 1 ? c : 0;
}

inline double node_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The node's loop: three turns in five send an SSM, the others log a user
// on. Returns the number of turns taken.
inline long node_run(const NodeOptions &o) {
    std::mt19937 rng(o.seed);
    uint16_t id = o.first_id;
    bool hog = false, paused = o.paused;
    long turns = 0;
    double until = o.seconds > 0 ? node_now() + o.seconds : 0;
    for (;;) {
        int c = node_control(o.control, paused);
        if (c < 0 || (until > 0 && node_now() >= until)) break;
        if (c == 'h') hog = true;
        if (c == 'p' || c == 'g') paused = c == 'p';
        if (paused) continue;
        int fd = node_lock(o.smw);
        if (fd < 0) break;
        uint16_t user = o.users[rng() % o.users.size()];
        if (rng() % 5 < 3) {
            ShortMsgRec rec;
            std::memset(&rec, 0, sizeof rec);
            std::snprintf(reinterpret_cast<char *>(rec.message), sizeof rec.message,
                          "\x03"
                          "5Node says hello, #%u",
                          static_cast<unsigned>(id));
            rec.tosys = id++;
            rec.touser = user;
            if (node_append(fd, rec)) node_journal(o.journal, 'A', rec);
        } else {
            for (const ShortMsgRec &r : node_log_on(fd, user)) node_journal(o.journal, 'R', r);
        }
        node_sleep_ms(hog ? o.hog_ms : o.hold_ms);
        close(fd);
        ++turns;
        node_sleep_ms(o.pause_ms);
    }
    return turns;
}

// What a journal file holds: the records added and removed, in order.
struct NodeJournal {
    std::vector<ShortMsgRec> added, removed;
};

inline NodeJournal node_read_journal(const std::string &path) {
    NodeJournal j;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return j;
    int kind;
    ShortMsgRec rec;
    while ((kind = std::fgetc(f)) != EOF && std::fread(&rec, sizeof rec, 1, f) == 1)
        (kind == 'A' ? j.added : j.removed).push_back(rec);
    std::fclose(f);
    return j;
}
