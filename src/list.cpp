// --list and the glue of --list --follow. The list reads the users' names
// once, then streams SMW.DAT a buffer at a time under its lock and builds
// its output in one buffer that goes out in big writes: its memory does
// not grow with the records. A node waits for the lock about as long as
// the list's own work takes, never for a reader that stops: into a file or
// /dev/null the list writes under the lock; into a pipe or a socket only
// what the output takes at once, and once the reader has fallen behind for
// longer than kReaderWaitUs in all (to a terminal, at once) the records
// not yet read are copied into a file of the run's own, SMW.DAT is let go
// and the rest comes from the copy. What is left once every record is
// read waits for the reader with the lock let go, so a list of one buffer
// never needs the copy.
#include "list.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "follow.h"
#include "listing.h"
#include "online.h"
#include "platform/platform.h"
#include "records.h"
#include "script.h"
#include "tivok.h"

namespace {

ListStyle style_of(const Request &r) {
    return {r.format, r.utf8, r.follow};
}

// Records and users are read through the scratch buffer, a buffer at a
// time; tell_fresh reads up to kListRecords at a time one by one.
constexpr size_t kListRecords = 3072; // read at a time: 255 KiB
static_assert(kListRecords <= ScratchBuffer::kSSMs);
// A reader that falls behind while SMW.DAT is held is waited for this
// long in all before the copy: a reader as quick as grep or cat lags a
// little now and then and costs no copy, and one that stops holds up a
// node for this and the copy (about 1.2 ms at 32,768 SSMs) at most.
constexpr long kReaderWaitUs = 3000;

// Every user of the open USER.LST, indexed by number (0 unused); false
// when a read fails.
bool read_known_users(int handle, std::vector<KnownUser> *users) {
    UserCursor list(handle);
    users->assign(static_cast<size_t>(std::max<int32_t>(list.last(), 0)) + 1, KnownUser{});
    for (auto [u, rec] : list) know(rec, &(*users)[static_cast<size_t>(u)]);
    return !list.failed();
}

// TMPDIR as the copy's messages name it.
std::string temp_dir() {
    const char *env = std::getenv("TMPDIR");
    return env && *env ? env : "/tmp";
}

// What of the run's copy of SMW.DAT failed.
enum class CopyStep { kMake, kCopy, kRead };

// A failure of the run's copy of SMW.DAT; its cause is taken before the
// names are looked up.
Outcome copy_failed(CopyStep step) {
    std::string cause = dos_cause();
    return failed(kScriptNoCopy,
                  step == CopyStep::kMake   ? "cannot make a copy of %s in %s: %s"
                  : step == CopyStep::kCopy ? "cannot copy %s into %s: %s"
                                            : "cannot read the copy of %s in %s: %s",
                  smw_name().c_str(), temp_dir().c_str(), cause.c_str());
}

// SMW.DAT as it stands, copied under its lock into the run's own file
// `copy`: the lock is held for the copy alone. The records copied, or -1
// with the outcome.
int64_t copy_smw(int copy, Outcome *why) {
    bool missing = false;
    int smw = open_smw(&missing, "nothing more was listed", why);
    if (smw < 0 && !missing) return -1;
    int64_t bytes = -1;
    if (smw >= 0) {
        int64_t count = std::max<int64_t>(ssm_count(smw), 0);
        bytes = dos_copy(smw, 0, copy, count * kSSMSize);
        dos_close(smw);
    } else if (dos_filelength(copy) == 0 || dos_truncate(copy, 0) == 0) {
        bytes = 0; // no SMW.DAT: an empty copy
    }
    if (bytes >= 0) return bytes / kSSMSize;
    *why = copy_failed(CopyStep::kCopy);
    return -1;
}

// Every user's name and bits for a list of `count` records (none for an
// empty one, which needs no USER.LST), and who is on line, read before
// USER.LST is taken; false with the outcome.
bool list_users(int64_t count, std::vector<KnownUser> *users, Outcome *why) {
    if (count <= 0) return true;
    std::vector<int32_t> on_line = UsersOnLine();
    bool missing = false;
    int handle = open_users(&missing, why);
    if (handle < 0) return missing;
    if (!close_read(handle, read_known_users(handle, users), users_name, why)) return false;
    know_on_line(on_line, users);
    return true;
}

// Where the list reads its records: SMW.DAT itself, held, or a copy of
// its records from `base` on.
struct ListFeed {
    int handle = -1;
    int64_t count = 0; // the records listed, from 0
    int64_t base = 0;  // the record at the handle's start
    bool board = false;
    OutputKind kind = OutputKind::kOther;
    long wait_us = kReaderWaitUs; // left for a reader that falls behind
};

// Once the reader is behind: the records from `next` on copied under the
// lock, which then goes; the feed reads the copy from then on.
bool copy_rest(ListFeed *feed, int64_t next, Outcome *why) {
    int copy = dos_open_temp();
    int64_t bytes =
        copy < 0 ? -1
                 : dos_copy(feed->handle, next * kSSMSize, copy, (feed->count - next) * kSSMSize);
    if (bytes < 0) *why = copy_failed(copy < 0 ? CopyStep::kMake : CopyStep::kCopy);
    dos_close(feed->handle);
    feed->handle = copy;
    feed->board = false;
    if (bytes < 0) return false;
    feed->base = next;
    feed->count = next + bytes / kSSMSize;
    return true;
}

// The output so far, before the record `next` is read. While SMW.DAT is
// held, only what the output takes at once; what its reader is not ready
// for goes after the copy, with the lock let go.
bool list_write(ListOut *out, ListFeed *feed, int64_t next, Outcome *why) {
    std::string_view held = out->take();
    const char *p = held.data();
    size_t left = held.size();
    errno = 0;
    if (feed->board && feed->kind != OutputKind::kFile) {
        while (left > 0) {
            long put = output_write_ready(STDOUT_FILENO, p, left, feed->kind, &feed->wait_us);
            if (put < 0) {
                note_output_error();
                return true;
            }
            if (put == 0) break;
            p += put;
            left -= static_cast<size_t>(put);
        }
        if (left > 0 && !copy_rest(feed, next, why)) return false;
    }
    if (left > 0 && !output_write(STDOUT_FILENO, p, left)) note_output_error();
    return true;
}

// Every record of the feed, as --list prints them.
Outcome list_feed(const Request &r, ListFeed *feed, const std::vector<KnownUser> &users) {
    std::fflush(stdout);
    feed->kind = output_kind(STDOUT_FILENO);
    ListOut out;
    listing_head(&out, style_of(r), kSsmRow);
    ScratchBuffer buffer;
    size_t shown = 0;
    Outcome why;
    bool read_failed = false;
    for (int64_t first = 0; first < feed->count && !dos_stopping() && !output_broken();) {
        int64_t n = std::min<int64_t>(static_cast<int64_t>(kListRecords), feed->count - first);
        if (read_records(feed->handle, first - feed->base, n, kSSMSize, buffer.bytes()) != n) {
            read_failed = true;
            break;
        }
        for (int64_t k = 0; k < n && !output_broken(); ++k) {
            ShortMsgRec rec;
            std::memcpy(&rec, buffer.bytes() + k * kSSMSize, sizeof rec);
            const KnownUser *user;
            SsmState state = state_of(rec, users, &user);
            if (r.state >= 0 && state != r.state) continue;
            listing_ssm(&out, style_of(r), first + k, rec, state, user, shown == 0);
            ++shown;
            if (out.full() && !list_write(&out, feed, first + n, &why)) return why;
        }
        first += n;
    }
    if (read_failed && feed->board) {
        std::string cause = dos_cause();
        why = failed(kScriptNoBoardFile, "cannot read %s: %s", smw_name().c_str(), cause.c_str());
    } else if (read_failed) {
        why = copy_failed(CopyStep::kRead);
    }
    // Every record is read: what is left waits for the reader with the
    // lock let go.
    if (feed->board) {
        dos_close(feed->handle);
        feed->handle = -1;
        feed->board = false;
    }
    if (!read_failed) listing_end(&out, style_of(r), shown > 0);
    list_write(&out, feed, feed->count, &why);
    if (read_failed) return why;
    if (dos_stopping()) return stopped("the list is not complete");
    if (reader_gone()) return done("The reader of the list closed the pipe before its end.");
    char reason[120];
    std::snprintf(reason, sizeof reason, "Listed %zu of %lld SSMs for a script.", shown,
                  static_cast<long long>(feed->count));
    return done(reason);
}

// Every record of a copy, as --list prints them.
Outcome list_copy(const Request &r, int copy, int64_t count) {
    std::vector<KnownUser> users;
    Outcome why;
    if (!list_users(count, &users, &why)) return why;
    ListFeed feed;
    feed.handle = copy;
    feed.count = count;
    return list_feed(r, &feed, users);
}

// The list straight from SMW.DAT. The names are read with SMW.DAT let go
// (no board file is waited for while the other is held), once its first
// look has found records to name.
Outcome list_board(const Request &r) {
    Outcome why;
    bool missing = false;
    ListFeed feed;
    std::vector<KnownUser> users;
    for (int look = 0; look < 2; ++look) {
        int smw = open_smw(&missing, "nothing more was listed", &why);
        if (smw < 0 && !missing) return why;
        feed.count = smw < 0 ? 0 : std::max<int64_t>(ssm_count(smw), 0);
        feed.handle = smw;
        feed.board = smw >= 0;
        if (look == 1 || feed.count == 0) break;
        dos_close(smw);
        if (!list_users(feed.count, &users, &why)) return why;
    }
    Outcome o = list_feed(r, &feed, users);
    if (feed.handle >= 0) dos_close(feed.handle);
    return o;
}

// ------------------------------------------------------------ --follow

// The end of a follow whose output failed: a reader that closed the pipe
// has had what it wanted, as with the list.
Outcome output_end() {
    if (reader_gone()) return done("The reader of the followed SSMs closed the pipe.");
    return output_failure();
}

// The new records of a look, a buffer at a time: their users read under
// USER.LST's lock alone, then each line written and flushed.
bool tell_fresh(const Request &r, int copy, const std::vector<int64_t> &fresh, size_t *told,
                Outcome *why) {
    std::vector<ShortMsgRec> recs;
    std::vector<KnownUser> users;
    std::vector<uint16_t> wanted;
    ListOut out;
    for (size_t first = 0; first < fresh.size();) {
        size_t n = std::min(fresh.size() - first, kListRecords);
        recs.resize(n);
        wanted.clear();
        for (size_t k = 0; k < n; ++k) {
            if (!read_ssm(copy, fresh[first + k], &recs[k])) {
                *why = copy_failed(CopyStep::kRead);
                return false;
            }
            if (recs[k].tosys == 0 && recs[k].touser > 0)
                wanted.push_back(uint16_t{recs[k].touser});
        }
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        users.clear();
        if (!wanted.empty()) {
            std::vector<int32_t> on_line = UsersOnLine();
            bool missing = false;
            int handle = open_users(&missing, why);
            if (handle < 0 && !missing) return false;
            if (handle >= 0) {
                int32_t last = last_user(handle);
                users.assign(static_cast<size_t>(std::max<int32_t>(last, 0)) + 1, KnownUser{});
                for (uint16_t u : wanted) {
                    UserRec rec;
                    if (u <= last && read_user(handle, u, &rec)) know(rec, &users[u]);
                }
                dos_close(handle);
                know_on_line(on_line, &users);
            }
        }
        for (size_t k = 0; k < n; ++k) {
            if (dos_stopping()) return false;
            const KnownUser *user;
            SsmState state = state_of(recs[k], users, &user);
            if (r.state >= 0 && state != r.state) continue;
            listing_ssm(&out, style_of(r), fresh[first + k], recs[k], state, user, *told == 0);
            ++*told;
            script_output(out.take());
            // Each line goes out at once.
            if (output_failed()) {
                *why = output_end();
                return false;
            }
        }
        first += n;
    }
    return true;
}

// A follow outlasts the run's --wait: each of its looks queues for a held
// file, SMW.DAT or USER.LST, blocked in the kernel, for as long as it takes
// (some 35 years).
constexpr long kFollowWaitMs = 1L << 40;

Outcome follow_records(const Request &r, int copy) {
    Outcome why{kScriptDone, ""};
    size_t told = 0;
    FollowCalls calls;
    BoardWaitFor(kFollowWaitMs);
    calls.open = [&why](bool *missing) {
        return open_smw(missing, "nothing more was listed", &why);
    };
    calls.look = [&why](int into) { return copy_smw(into, &why); };
    calls.list = [&](int from, int64_t count) {
        why = list_copy(r, from, count);
        if (why.status == kScriptDone && output_failed()) why = output_end();
        return why.status == kScriptDone && !output_broken();
    };
    calls.tell = [&](int from, const std::vector<int64_t> &fresh) {
        return tell_fresh(r, from, fresh, &told, &why);
    };
    quiet_stops(true);
    FollowEnd end = follow_smw(board_path("SMW.DAT"), copy, calls);
    quiet_stops(false);
    if (end == FollowEnd::kNoWatch)
        return failed(kScriptNoBoardFile, "cannot watch %s for changes: %s",
                      dos_resolve(board_path("").c_str()).c_str(), dos_cause());
    if (end == FollowEnd::kGone) {
        note_reader_gone(); // seen before a write met it
        return output_end();
    }
    if (end == FollowEnd::kNoRead) return copy_failed(CopyStep::kRead);
    if (end == FollowEnd::kNoCopy) return copy_failed(CopyStep::kCopy);
    if (end == FollowEnd::kFailed && !dos_stopping()) return why;
    // The three signals a follow is ended by end it well; any other is a
    // stop from outside as in every command.
    int sig = sig_stop_signal();
    char reason[120];
    std::snprintf(reason, sizeof reason, "Followed the SSMs for a script; %zu new ones told.",
                  told);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) return done(reason);
    return failed(kScriptStopped, "stopped from outside by %s; %zu new SSMs were told",
                  sig_name(sig), told);
}

} // namespace

Outcome script_list(const Request &r) {
    if (!r.follow) return list_board(r);
    int copy = dos_open_temp();
    if (copy < 0) return copy_failed(CopyStep::kMake);
    Outcome o = follow_records(r, copy);
    dos_close(copy);
    return o;
}
