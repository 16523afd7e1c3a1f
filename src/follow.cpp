// Following SMW.DAT for --list --follow: woken by the kernel when the data
// directory's SMW.DAT changes (a logoff cuts it by name, so the directory
// is watched, not the file), never by a timer; a look at the file after
// each change, under its lock; and the records that came since the look
// before handed on.
//
// What the follow has seen stays on disk, in a copy of SMW.DAT as the
// looks found it, with its last few records in memory. A look reads
// SMW.DAT from its end down to the first record in use that still holds,
// at its index, the bytes it held at the look before: what lies above it
// came since, and costs what it added, however long the file. Nodes and
// sends only ever write past the last record in use, and a logon only
// clears records in place, so that is all the board does between two
// looks, save a compaction or a pack. Those move records down, and show
// it: a record in use above that mark that holds another one's bytes than
// before, a cut that took records in use, or a pack's placeholders. Then
// the whole file is copied and the two copies aligned, streamed, to find
// the records that stayed.
#include "follow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "pack.h"
#include "platform/platform.h"
#include "records.h"

namespace {

// Records a reader holds; the look after a change of one record reads
// only a few.
constexpr int64_t kChunk = 1024;
// The last records of the copy kept in memory: the look after an append
// compares them with SMW.DAT without reading the copy.
constexpr int64_t kTail = 4;
// How far the alignment looks ahead past a record that differs.
constexpr int64_t kAhead = 16;

bool same(const unsigned char *a, const unsigned char *b) {
    return std::memcmp(a, b, kSSMSize) == 0;
}

ShortMsgRec record_at(const unsigned char *r) {
    ShortMsgRec rec;
    std::memcpy(&rec, r, sizeof rec);
    return rec;
}

bool free_slot(const unsigned char *r) {
    return is_free_slot(record_at(r));
}

bool placeholder(const unsigned char *r) {
    return is_pack_tombstone(record_at(r));
}

// Someone's SSM: neither a free slot nor a pack's placeholder. Asked of
// every record an alignment passes, so the record is copied out once.
bool an_ssm(const unsigned char *r) {
    ShortMsgRec rec = record_at(r);
    return !is_free_slot(rec) && !is_pack_tombstone(rec);
}

// The records of one file below `end`, read a buffer at a time around the
// index asked for, down the file or up it.
class Reader {
  public:
    Reader() : buf_(static_cast<size_t>(kChunk) * kSSMSize) {}
    void reset(int handle, int64_t end) {
        handle_ = handle;
        end_ = end;
        have_ = 0;
    }
    // Record i if the buffer holds it, else null: a peek that reads nothing.
    const unsigned char *held(int64_t i) const {
        return i >= from_ && i < from_ + have_ ? buf_.data() + (i - from_) * kSSMSize : nullptr;
    }
    // Record i going down: a miss reads the `want` records that end at it.
    // Null at a read error.
    const unsigned char *down(int64_t i, int64_t want) {
        if (const unsigned char *r = held(i)) return r;
        int64_t n = std::max<int64_t>(1, std::min({want, kChunk, i + 1}));
        return load(i + 1 - n, n) ? held(i) : nullptr;
    }
    // Record i going up, with the kAhead records after it held for a peek.
    const unsigned char *up(int64_t i) {
        const unsigned char *r = held(i);
        if (r && (i + kAhead < from_ + have_ || from_ + have_ >= end_)) return r;
        return load(i, std::min(kChunk, end_ - i)) ? held(i) : nullptr;
    }

  private:
    bool load(int64_t first, int64_t n) {
        have_ = 0;
        if (read_records(handle_, first, n, kSSMSize, buf_.data()) != n) return false;
        from_ = first;
        have_ = n;
        return true;
    }

    std::vector<unsigned char> buf_;
    int handle_ = -1;
    int64_t end_ = 0, from_ = 0, have_ = 0;
};

// The index of the first SSM at or after `i` (and within kAhead of it)
// that the reader holds, or -1.
int64_t next_held_ssm(const Reader &r, int64_t i, int64_t end) {
    for (int64_t k = i; k < end && k <= i + kAhead; ++k) {
        const unsigned char *rec = r.held(k);
        if (!rec) return -1;
        if (an_ssm(rec)) return k;
    }
    return -1;
}

// The directory's events. An append raises two (the write's, then the
// close's), both queued by the time its writer lets the lock go: a look
// that holds SMW.DAT takes the events queued so far, whose changes it
// reads, so that they wake no second look. One that comes after stays
// queued and wakes the next.
struct Watch {
    int fd;
    std::string name;
    bool gone = false; // the directory can no longer be watched
    ~Watch() { dir_watch_close(fd); }
    void taken_by_look() {
        if (dir_watch_drain(fd, name.c_str()) < 0) gone = true;
    }
};

// What the follow has seen, and the looks that bring it up to date.
class Follower {
  public:
    Follower(int copy, int spare, Watch *watch) : copy_(copy), spare_(spare), watch_(watch) {}
    // The first look, listed whole.
    bool first(const FollowCalls &calls, FollowEnd *end);
    // A look after a change, its new records told; false with *end when
    // the follow ends.
    bool next(const FollowCalls &calls, FollowEnd *end);

  private:
    enum class Fast { kDone, kRewritten, kNoRead, kNoCopy };
    Fast look_at_end(int smw, int64_t records);
    bool realign(const FollowCalls &calls, FollowEnd *end);
    bool align(int64_t records, int64_t *last, FollowEnd *end);
    const unsigned char *old_down(int64_t i, int64_t *want);
    const unsigned char *old_up(int64_t i);
    bool load_tail();
    bool tell(const FollowCalls &calls, FollowEnd *end);

    int copy_, spare_;
    Watch *watch_;
    int64_t count_ = 0; // the records of the copy
    unsigned char tail_[kTail * kSSMSize];
    int64_t tail_from_ = 0; // the index of tail_'s first record
    Reader board_, old_, at_;
    std::vector<unsigned char> out_ = std::vector<unsigned char>(kChunk * kSSMSize);
    std::vector<int64_t> fresh_, found_;
};

// A call of the caller's that failed: a stop asked for meanwhile ends the
// follow as a stop.
FollowEnd call_failed() {
    return dos_stopping() ? FollowEnd::kStopped : FollowEnd::kFailed;
}

bool Follower::load_tail() {
    tail_from_ = std::max<int64_t>(0, count_ - kTail);
    int64_t n = count_ - tail_from_;
    return n == 0 || read_records(copy_, tail_from_, n, kSSMSize, tail_) == n;
}

// Record i of the copy, going down from its end; *want grows with each read.
const unsigned char *Follower::old_down(int64_t i, int64_t *want) {
    if (i >= tail_from_) return tail_ + (i - tail_from_) * kSSMSize;
    const unsigned char *r = old_.down(i, *want);
    *want = std::min(kChunk, *want * 4);
    return r;
}

const unsigned char *Follower::old_up(int64_t i) {
    return i >= tail_from_ ? tail_ + (i - tail_from_) * kSSMSize : old_.up(i);
}

bool Follower::first(const FollowCalls &calls, FollowEnd *end) {
    int64_t count = calls.look(copy_);
    if (count < 0 || !calls.list(copy_, count)) {
        *end = call_failed();
        return false;
    }
    count_ = count;
    if (load_tail()) return true;
    *end = FollowEnd::kNoRead;
    return false;
}

// The look from SMW.DAT's end (`smw`, of `records` records): down to the
// first record in use that holds its bytes of the look before, then what
// lies above it into the copy, its SSMs found new where the copy had none
// there (past its end, or a free slot). A placeholder keeps in the copy
// the record it stands over, which the pack brings back. kRewritten when
// records above that mark hold others' bytes (the copy is as it was, save
// what was found new and is in it), or SMW.DAT could not be read.
Follower::Fast Follower::look_at_end(int smw, int64_t records) {
    const int64_t known = count_;
    board_.reset(smw, records);
    old_.reset(copy_, known);
    // The first read: what came past the copy's end, and its last records.
    int64_t want = records - std::max<int64_t>(0, known - kTail), old_want = kTail;
    // A cut that took records in use was a compaction's or a pack's, which
    // moved records down: into free slots too, where they would pass for
    // sends.
    for (int64_t i = known - 1; i >= records; --i) {
        const unsigned char *was = old_down(i, &old_want);
        if (!was) return Fast::kNoRead;
        if (!free_slot(was)) return Fast::kRewritten;
    }
    // Below a pack's placeholders its rewrite may have moved records down,
    // into free slots too; a node sends only past them.
    bool below_placeholders = false;
    int64_t mark = -1;
    for (int64_t i = records - 1; i >= 0; --i) {
        const unsigned char *now = board_.down(i, want);
        want = kChunk;
        if (!now) return Fast::kRewritten;
        const unsigned char *was = i < known ? old_down(i, &old_want) : nullptr;
        if (i < known && !was) return Fast::kNoRead;
        if (was && same(now, was) && !free_slot(now)) {
            mark = i;
            break;
        }
        if (placeholder(now)) {
            below_placeholders = true;
        } else if (was && !free_slot(now) && (!free_slot(was) || below_placeholders)) {
            return Fast::kRewritten;
        }
    }
    // Into the copy a buffer at a time, each one's new SSMs only once it
    // is written: a read that fails leaves the copy as the SSMs told.
    unsigned char tail[kTail * kSSMSize];
    const int64_t tail_from = std::max<int64_t>(0, records - kTail);
    for (int64_t at = mark + 1; at < records;) {
        int64_t n = std::min(kChunk, records - at);
        found_.clear();
        for (int64_t k = 0; k < n; ++k) {
            int64_t i = at + k;
            const unsigned char *now = board_.up(i);
            if (!now) {
                if (at > count_) count_ = at;
                return load_tail() ? Fast::kRewritten : Fast::kNoRead;
            }
            const unsigned char *was = i < known ? old_up(i) : nullptr;
            if (i < known && !was) return Fast::kNoRead;
            const unsigned char *keep = was && placeholder(now) ? was : now;
            std::memcpy(out_.data() + k * kSSMSize, keep, kSSMSize);
            if (i >= tail_from) std::memcpy(tail + (i - tail_from) * kSSMSize, keep, kSSMSize);
            if (an_ssm(now) && (!was || free_slot(was))) found_.push_back(i);
        }
        unsigned bytes = static_cast<unsigned>(n * kSSMSize);
        if (dos_pwrite(copy_, out_.data(), bytes, at * kSSMSize) != static_cast<int>(bytes))
            return Fast::kNoCopy;
        fresh_.insert(fresh_.end(), found_.begin(), found_.end());
        count_ = std::max(count_, at + n);
        at += n;
    }
    // The records at and below the mark are the copy's own.
    for (int64_t i = tail_from; i <= mark && i < records; ++i) {
        int64_t w = kTail;
        const unsigned char *was = old_down(i, &w);
        if (!was) return Fast::kNoRead;
        std::memcpy(tail + (i - tail_from) * kSSMSize, was, kSSMSize);
    }
    if (records < known && dos_truncate(copy_, records * kSSMSize) != 0) return Fast::kNoCopy;
    count_ = records;
    std::memcpy(tail_, tail, static_cast<size_t>((records - tail_from) * kSSMSize));
    tail_from_ = tail_from;
    return Fast::kDone;
}

// The records of SMW.DAT (copied whole into the spare copy) that stayed
// from the copy, in order: each record of the copy either is the next one
// of SMW.DAT or went, save one edited in place, which the records after
// it show. Free slots and placeholders stay out of it; a placeholder
// takes in the spare copy the record that the copy holds at its index.
// *last is the index of the last one that stayed, -1 for none.
bool Follower::align(int64_t records, int64_t *last, FollowEnd *end) {
    board_.reset(spare_, records);
    old_.reset(copy_, count_);
    at_.reset(copy_, count_);
    *last = -1;
    *end = FollowEnd::kNoRead;
    int64_t i = 0, j = 0;
    for (;;) {
        const unsigned char *now = nullptr, *was = nullptr;
        for (; i < records; ++i) {
            if (!(now = board_.up(i))) return false;
            if (an_ssm(now)) break;
            if (!placeholder(now) || i >= count_) continue;
            const unsigned char *under = at_.up(i);
            if (!under) return false;
            if (dos_pwrite(spare_, under, kSSMSize, i * kSSMSize) != kSSMSize) {
                *end = FollowEnd::kNoCopy;
                return false;
            }
        }
        for (; j < count_; ++j) {
            if (!(was = old_.up(j))) return false;
            if (an_ssm(was)) break;
        }
        if (i >= records || j >= count_) return true;
        if (same(now, was)) {
            *last = i++;
            ++j;
            continue;
        }
        // Edited in place: the SSMs after the two agree, and the copy's is
        // not this one.
        int64_t ni = next_held_ssm(board_, i + 1, records), nj = next_held_ssm(old_, j + 1, count_);
        if (ni >= 0 && nj >= 0 && same(board_.held(ni), old_.held(nj)) &&
            !same(old_.held(nj), now)) {
            i = ni;
            j = nj;
            continue;
        }
        ++j;
    }
}

// SMW.DAT as a whole against the copy, once records have moved: the SSMs
// after the last record that stayed are new, save one that holds the bytes
// the copy holds at its index (a logoff's compaction leaves the old end
// as it was until it cuts the file). The spare copy is the copy then.
bool Follower::realign(const FollowCalls &calls, FollowEnd *end) {
    int64_t records = calls.look(spare_);
    if (records < 0) {
        *end = call_failed();
        return false;
    }
    int64_t last = -1;
    if (!align(records, &last, end)) return false;
    at_.reset(copy_, count_);
    for (int64_t i = last + 1; i < records; ++i) {
        const unsigned char *now = board_.up(i);
        const unsigned char *was = i < count_ ? at_.up(i) : nullptr;
        if (!now || (i < count_ && !was)) {
            *end = FollowEnd::kNoRead;
            return false;
        }
        if (an_ssm(now) && !(was && same(now, was))) fresh_.push_back(i);
    }
    std::swap(copy_, spare_);
    count_ = records;
    if (load_tail()) return true;
    *end = FollowEnd::kNoRead;
    return false;
}

bool Follower::tell(const FollowCalls &calls, FollowEnd *end) {
    bool told = fresh_.empty() || calls.tell(copy_, fresh_);
    fresh_.clear();
    if (!told) *end = call_failed();
    return told;
}

bool Follower::next(const FollowCalls &calls, FollowEnd *end) {
    bool missing = false;
    int smw = calls.open(&missing);
    // No SMW.DAT for the moment: nothing to tell, and nothing forgotten.
    if (smw < 0) {
        if (!missing) *end = call_failed();
        return missing;
    }
    watch_->taken_by_look();
    int64_t records = ssm_count(smw);
    Fast fast = records < 0 ? Fast::kRewritten : look_at_end(smw, records);
    dos_close(smw);
    if (fast == Fast::kNoRead || fast == Fast::kNoCopy) {
        *end = fast == Fast::kNoRead ? FollowEnd::kNoRead : FollowEnd::kNoCopy;
        return false;
    }
    // Told with no board file held; a realignment then takes its own look.
    if (!tell(calls, end)) return false;
    if (fast == Fast::kDone) return true;
    return realign(calls, end) && tell(calls, end);
}

struct Temp {
    int fd;
    ~Temp() {
        if (fd >= 0) dos_close(fd);
    }
};

} // namespace

FollowEnd follow_smw(const std::string &smw_path, int copy, const FollowCalls &calls) {
    std::string found = dos_resolve(smw_path.c_str());
    size_t slash = found.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : found.substr(0, slash);
    std::string name = slash == std::string::npos ? found : found.substr(slash + 1);
    // Watched before the first look, so that no change after it is missed.
    Watch watch{dir_watch_open(dir.c_str()), name};
    if (watch.fd < 0) return FollowEnd::kNoWatch;
    sig_take(dir_watch_wake, nullptr);
    Temp spare{dos_open_temp()};
    if (spare.fd < 0) return FollowEnd::kNoCopy;

    Follower seen(copy, spare.fd, &watch);
    FollowEnd end = FollowEnd::kStopped;
    if (!seen.first(calls, &end)) return end;
    for (;;) {
        // A reader that went away is seen at once, not at the next line.
        int woke = dir_watch_wait(watch.fd, name.c_str(), fileno(stdout));
        if (woke == 0) return FollowEnd::kStopped;
        if (woke == 2) return FollowEnd::kGone;
        if (woke < 0) return FollowEnd::kNoWatch;
        if (!seen.next(calls, &end)) return end;
        if (watch.gone) return FollowEnd::kNoWatch;
    }
}
