// BBS nodes working on SMW.DAT beside Tivok. The careful one takes the
// file with the same exclusive flock Tivok's file layer takes, checks that
// the name still gives the file it locked, appends SSMs and removes the
// SSMs of users who "log on". The WWIV 5 one (below) works the way that
// board's own code does. Both journal every record they add or remove
// while they still hold the lock.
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

// ------------------------------------------------------------ WWIV 5
// A node as WWIV 5 works on Linux. Every open, a read-only one too, is an
// open() by name and then a blocking flock(LOCK_EX), with no look at
// whether the name still gives the file it locked; a file's length comes
// from stat() of the name, its bytes through the descriptor. Logoff
// truncates by name after it has let go of the lock. Nothing here guards
// against a packer that swaps the file: that is what it is for.

struct Wwiv5Board {
    std::string smw;   // path of smw.dat
    std::string users; // path of user.lst
};

// A free slot: an SSM the board has shown and cleared.
inline bool w5_free(const ShortMsgRec &rec) {
    return rec.tosys == 0 && rec.touser == 0;
}

// Opened by name and locked, waiting as long as the holder likes.
inline int w5_open(const std::string &path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0664);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

inline off_t w5_length(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Reads user `user`, lets `change` alter it and writes all 1024 bytes back.
template <typename Change>
bool w5_update_user(const std::string &users, uint16_t user, Change change) {
    int fd = w5_open(users, O_RDWR);
    if (fd < 0) return false;
    UserRec rec;
    off_t at = static_cast<off_t>(user) * static_cast<off_t>(sizeof rec);
    bool ok = pread(fd, &rec, sizeof rec, at) == static_cast<ssize_t>(sizeof rec);
    if (ok) {
        change(rec);
        ok = pwrite(fd, &rec, sizeof rec, at) == static_cast<ssize_t>(sizeof rec);
    }
    close(fd);
    return ok;
}

inline bool w5_set_waiting(const std::string &users, uint16_t user, bool on) {
    return w5_update_user(users, user, [on](UserRec &rec) {
        rec.sysstatus = on ? (rec.sysstatus | kSysstatusSmw) : (rec.sysstatus & ~kSysstatusSmw);
    });
}

// User `user`'s record as USER.LST holds it now; false when it cannot be read.
inline bool w5_read_user(const std::string &users, uint16_t user, UserRec *rec) {
    int fd = w5_open(users, O_RDONLY);
    if (fd < 0) return false;
    off_t at = static_cast<off_t>(user) * static_cast<off_t>(sizeof *rec);
    bool got = pread(fd, rec, sizeof *rec, at) == static_cast<ssize_t>(sizeof *rec);
    close(fd);
    return got;
}

inline bool w5_waiting(const std::string &users, uint16_t user) {
    UserRec rec;
    return w5_read_user(users, user, &rec) && (rec.sysstatus & kSysstatusSmw);
}

// Sends an SSM: written at the first free slot after the last record in
// use (or at the end), journaled while the lock is held; then the user is
// told an SSM waits. False when the SSM could not be written.
inline bool w5_send(const Wwiv5Board &b, const ShortMsgRec &rec, FILE *journal) {
    int fd = w5_open(b.smw, O_RDWR | O_CREAT);
    if (fd < 0) return false;
    off_t length = w5_length(b.smw);
    off_t slot = length < 0 ? 0 : length / static_cast<off_t>(sizeof rec);
    while (slot > 0) {
        ShortMsgRec before;
        if (pread(fd, &before, sizeof before, (slot - 1) * static_cast<off_t>(sizeof before)) !=
                static_cast<ssize_t>(sizeof before) ||
            !w5_free(before))
            break;
        --slot;
    }
    bool written = pwrite(fd, &rec, sizeof rec, slot * static_cast<off_t>(sizeof rec)) ==
                   static_cast<ssize_t>(sizeof rec);
    if (written) node_journal(journal, 'A', rec);
    close(fd);
    if (written && !b.users.empty()) w5_set_waiting(b.users, rec.touser, true);
    return written;
}

// The SSMs to `user` shown, each then cleared to a free slot, with the
// file locked for `answer_ms` while the user answers about each. The SSMs
// cleared are handed back (and journaled as removed).
inline std::vector<ShortMsgRec> w5_show_ssms(const Wwiv5Board &b, uint16_t user, unsigned answer_ms,
                                             FILE *journal) {
    std::vector<ShortMsgRec> shown;
    int fd = w5_open(b.smw, O_RDWR);
    if (fd < 0) return shown;
    off_t records = w5_length(b.smw) / static_cast<off_t>(sizeof(ShortMsgRec));
    for (off_t i = 0; i < records; ++i) {
        ShortMsgRec rec;
        off_t at = i * static_cast<off_t>(sizeof rec);
        if (pread(fd, &rec, sizeof rec, at) != static_cast<ssize_t>(sizeof rec)) break;
        if (w5_free(rec) || rec.touser != user) continue;
        node_sleep_ms(answer_ms);
        ShortMsgRec cleared;
        std::memset(&cleared, 0, sizeof cleared);
        if (pwrite(fd, &cleared, sizeof cleared, at) != static_cast<ssize_t>(sizeof cleared)) break;
        shown.push_back(rec);
        node_journal(journal, 'R', rec);
    }
    close(fd);
    return shown;
}

// A user logs on with SSMs waiting: they are shown and cleared, and the
// waiting bit with them. Nothing happens unless the waiting bit is set.
inline std::vector<ShortMsgRec> w5_log_on(const Wwiv5Board &b, uint16_t user, unsigned answer_ms,
                                          FILE *journal) {
    if (!w5_waiting(b.users, user)) return {};
    std::vector<ShortMsgRec> shown = w5_show_ssms(b, user, answer_ms, journal);
    w5_set_waiting(b.users, user, false);
    return shown;
}

// Logoff's compaction: the records in use move down over the free slots
// under the lock; the file is cut to their length by name after the lock
// is gone, `gap_ms` later. `unlocked`, when set, is called in that gap.
// The new length in records, -1 when the file could not be had.
inline long w5_log_off(const Wwiv5Board &b, unsigned gap_ms, void (*unlocked)() = nullptr) {
    int fd = w5_open(b.smw, O_RDWR);
    if (fd < 0) return -1;
    off_t records = w5_length(b.smw) / static_cast<off_t>(sizeof(ShortMsgRec));
    off_t used = 0;
    for (off_t i = 0; i < records; ++i) {
        ShortMsgRec rec;
        if (pread(fd, &rec, sizeof rec, i * static_cast<off_t>(sizeof rec)) !=
            static_cast<ssize_t>(sizeof rec))
            break;
        if (w5_free(rec)) continue;
        if (used != i && pwrite(fd, &rec, sizeof rec, used * static_cast<off_t>(sizeof rec)) !=
                             static_cast<ssize_t>(sizeof rec))
            break;
        ++used;
    }
    close(fd);
    if (unlocked) unlocked();
    node_sleep_ms(gap_ms);
    if (truncate(b.smw.c_str(), used * static_cast<off_t>(sizeof(ShortMsgRec))) != 0) return -1;
    return static_cast<long>(used);
}

// Waits (at most `timeout_ms`) until another process holds the file
// locked, so that the next open meets a holder. False on the timeout.
inline bool w5_wait_held(const std::string &path, unsigned timeout_ms) {
    double until = node_now() + timeout_ms / 1000.0;
    while (node_now() < until) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
            close(fd);
            if (held) return true;
        }
        node_sleep_ms(1);
    }
    return false;
}

struct Wwiv5Options {
    Wwiv5Board board;
    std::vector<uint16_t> users; // who sends to and logs on
    unsigned seed = 1;
    unsigned pause_ms = 1;    // between turns
    unsigned answer_ms = 0;   // per SSM shown at a logon
    unsigned gap_ms = 0;      // between logoff's unlock and its truncate
    uint16_t first_id = 1000; // tosys of the first SSM sent
    long sends = 0;           // stop after this many SSMs (0: no limit)
    int logon_in = 0;         // one turn in this many logs a user on (0: never)
    int logoff_in = 0;        // one turn in this many compacts (0: never)
    FILE *journal = nullptr;
    double seconds = 0; // stop after this long (0: no limit)
};

// The SSM a WWIV 5 node sends as number `id`.
inline ShortMsgRec w5_ssm(uint16_t id, uint16_t touser) {
    ShortMsgRec rec;
    std::memset(&rec, 0, sizeof rec);
    std::snprintf(reinterpret_cast<char *>(rec.message), sizeof rec.message,
                  "|#5Board node says hello, |15#%u", static_cast<unsigned>(id));
    rec.tosys = id;
    rec.touser = touser;
    return rec;
}

// The node's loop: sends, logons and logoffs mixed as asked. The number
// of SSMs sent.
inline long w5_run(const Wwiv5Options &o) {
    std::mt19937 rng(o.seed);
    uint16_t id = o.first_id;
    long sent = 0;
    double until = o.seconds > 0 ? node_now() + o.seconds : 0;
    while ((o.sends == 0 || sent < o.sends) && (until == 0 || node_now() < until)) {
        uint16_t user = o.users[rng() % o.users.size()];
        if (o.logon_in > 0 && rng() % static_cast<unsigned>(o.logon_in) == 0)
            w5_log_on(o.board, user, o.answer_ms, o.journal);
        else if (o.logoff_in > 0 && rng() % static_cast<unsigned>(o.logoff_in) == 0)
            w5_log_off(o.board, o.gap_ms);
        else if (w5_send(o.board, w5_ssm(id++, user), o.journal))
            ++sent;
        node_sleep_ms(o.pause_ms);
    }
    return sent;
}

// ------------------------------------------------------------ WWIV 5 sessions
// A user on line at a node, as WWIV 5 keeps one: the user's record is read
// into memory at logon and written back whole at logoff, whatever another
// program set in USER.LST meanwhile; the node's record in instance.dat
// (node number int16 at 0, user number int16 at 2, flags uint16 at 4, bit
// 0x0001 a user on line; 100 bytes a node, record 0 unused) says who is
// on line there. The bytes are laid out here by hand, apart from Tivok's
// own record, so that a test beside this node checks Tivok's layout.

constexpr size_t kW5InstanceSize = 100;
constexpr uint16_t kW5InstanceOnLine = 0x0001;

// instance.dat beside smw.dat, in the board's case.
inline std::string w5_instance_path(const Wwiv5Board &b) {
    size_t slash = b.smw.rfind('/');
    std::string dir = slash == std::string::npos ? "" : b.smw.substr(0, slash + 1);
    bool upper = b.smw.compare(dir.size(), std::string::npos, "SMW.DAT") == 0;
    return dir + (upper ? "INSTANCE.DAT" : "instance.dat");
}

// Writes the record of `node`: `user` on line there, or the node idle.
inline bool w5_set_instance(const Wwiv5Board &b, uint16_t node, uint16_t user, bool on_line) {
    int fd = w5_open(w5_instance_path(b), O_RDWR | O_CREAT);
    if (fd < 0) return false;
    unsigned char rec[kW5InstanceSize] = {};
    off_t at = static_cast<off_t>(node) * static_cast<off_t>(kW5InstanceSize);
    if (pread(fd, rec, sizeof rec, at) < 0) std::memset(rec, 0, sizeof rec);
    int16_t number = static_cast<int16_t>(node), who = static_cast<int16_t>(user);
    uint16_t flags;
    std::memcpy(&flags, rec + 4, sizeof flags);
    flags = on_line ? (flags | kW5InstanceOnLine) : (flags & ~kW5InstanceOnLine);
    std::memcpy(rec, &number, sizeof number);
    std::memcpy(rec + 2, &who, sizeof who);
    std::memcpy(rec + 4, &flags, sizeof flags);
    bool ok = pwrite(fd, rec, sizeof rec, at) == static_cast<ssize_t>(sizeof rec);
    close(fd);
    return ok;
}

struct W5Session {
    uint16_t node = 0;
    uint16_t user = 0;
    UserRec record;         // as read at logon, changed in memory only
    bool read_ssms = false; // SSMs were shown at logon, so logoff compacts
};

// True when an SSM of this system to `user` is in smw.dat.
inline bool w5_has_ssm(const Wwiv5Board &b, uint16_t user) {
    int fd = w5_open(b.smw, O_RDONLY);
    if (fd < 0) return false;
    bool found = false;
    ShortMsgRec rec;
    for (off_t at = 0;
         !found && pread(fd, &rec, sizeof rec, at) == static_cast<ssize_t>(sizeof rec);
         at += static_cast<off_t>(sizeof rec))
        found = rec.tosys == 0 && rec.touser == user && !w5_free(rec);
    close(fd);
    return found;
}

// `user` logs on at `node`: the record read, the node's instance record
// set on line, and the SSMs shown when the record says some wait (the bit
// cleared in memory). False when the record could not be read.
inline bool w5_session_log_on(const Wwiv5Board &b, uint16_t node, uint16_t user, unsigned answer_ms,
                              FILE *journal, W5Session *s) {
    s->node = node;
    s->user = user;
    s->read_ssms = false;
    if (!w5_read_user(b.users, user, &s->record) || !w5_set_instance(b, node, user, true))
        return false;
    if (s->record.sysstatus & kSysstatusSmw) {
        s->read_ssms = !w5_show_ssms(b, user, answer_ms, journal).empty();
        s->record.sysstatus &= ~kSysstatusSmw;
    }
    return true;
}

// The user logs off: when SSMs were read at logon the file is compacted,
// and an SSM that came to the user meanwhile sets the bit in memory again;
// then the record is written back whole and the node is idle. Without SSMs
// read at logon nothing sets the bit again: what another program set in
// USER.LST during the session is overwritten.
inline bool w5_session_log_off(const Wwiv5Board &b, W5Session &s) {
    if (s.read_ssms) {
        if (w5_has_ssm(b, s.user)) s.record.sysstatus |= kSysstatusSmw;
        w5_log_off(b, 0);
    }
    UserRec record = s.record;
    bool ok = w5_update_user(b.users, s.user, [&record](UserRec &rec) { rec = record; });
    return w5_set_instance(b, s.node, s.user, false) && ok;
}
