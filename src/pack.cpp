// Packing SMW.DAT in place: the journal SMW.TVK that makes a pack survive
// a kill, the pack itself with its progress, and the recovery of a pack a
// killed run left.
#include "pack.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "hooks.h"
#include "ldbt.h"
#include "platform/platform.h"
#include "records.h"

namespace {

// The records the pack's buffer holds.
constexpr int64_t kBufferSSMs = ScratchBuffer::kSSMs;

// ------------------------------------------------------------ the journal
//
// A pack changes SMW.DAT in place, so that a node waiting for its lock, a
// link to it, its owner and its mode all stay with the one file. What the
// pack will write goes to SMW.TVK first and is flushed before SMW.DAT
// changes; a run killed after that is finished by the next one.
//
// SMW.TVK: a header, the records from index `first` to `kept` of the
// packed file, a trailer with a checksum over both, and the mark of the
// step the pack has come to, which the checksum leaves out so that it can
// change in place.
//
// Between a kill and the next run a node may write SMW.DAT, and the board
// writes a new SSM at the first free slot after the last record in use.
// The pack keeps every such write where it can tell it from its own:
//  1. Sealed: nothing of SMW.DAT has changed. The old records from `used`
//     on are all free slots, so a node writes only there or past the end.
//  2. The old records [kept, old) become tombstones: records in use that
//     no user is sent and that carry the journal's nonce, which no node
//     can write. Flushed; from now on the record at old-1 is in use, so a
//     node writes only past `old`.
//  3. [first, kept) rewritten from the journal, flushed.
//  4. The mark "cutting" written and flushed: SMW.DAT now holds the
//     packed records and the tombstones.
//  5. SMW.DAT cut after `kept` and flushed; the journal removed and the
//     directory flushed, all before the lock is let go.
// Whatever a node wrote, a record in use that is not a tombstone, at
// `used` or later (past `old` once the mark is set) is the node's; the
// recovery moves such records behind the packed ones through a new journal.
// A cut already made shows in the mark and the missing tombstone at old-1.

struct JournalHeader {
    char magic[8];
    int64_t first; // records before this index are as they were
    int64_t kept;  // the record count of the packed file
    int64_t old;   // the record count before the pack
    int64_t used;  // the old records from here on are free slots
    uint64_t nonce;
};
struct JournalTrailer {
    char magic[8];
    uint64_t sum; // hash of the header and every record
};
static_assert(sizeof(JournalHeader) == 48 && sizeof(JournalTrailer) == 16);
static_assert(offsetof(JournalHeader, first) == 8 && offsetof(JournalHeader, nonce) == 40);
static_assert(offsetof(JournalTrailer, sum) == 8);
constexpr char kJournalMagic[8] = {'T', 'V', 'K', 'P', 'A', 'C', 'K', '2'};
constexpr char kTrailerMagic[8] = {'T', 'V', 'K', 'D', 'O', 'N', 'E', '2'};
// The marks: SMW.DAT being rewritten, and SMW.DAT ready for (or past) its cut.
constexpr char kMarkRewriting[8] = {'R', 'E', 'W', 'R', 'I', 'T', 'E', '1'};
constexpr char kMarkCutting[8] = {'C', 'U', 'T', 'T', 'I', 'N', 'G', '1'};
constexpr int64_t kMarkSize = sizeof kMarkCutting;
// Far beyond any real SMW.DAT, and small enough that no size in bytes of
// it overflows: a header claiming more is no journal of ours.
constexpr int64_t kMostRecords = int64_t{1} << 40;

// Whole records, each taken eight bytes at a time in two lanes that do
// not wait on each other, and folded into one value at its end: the same
// value however a run of records is cut into buffers.
uint64_t hash_ssms(uint64_t h, const unsigned char *data, size_t size) {
    constexpr size_t kWords = sizeof(ShortMsgRec) / 8; // 10, and 5 bytes left
    for (const unsigned char *rec = data; rec < data + size; rec += kSSMSize) {
        uint64_t w[kWords];
        std::memcpy(w, rec, sizeof w);
        uint64_t even = h, odd = h ^ 0x9E3779B97F4A7C15ULL;
        for (size_t i = 0; i < kWords; i += 2) {
            even = (even ^ w[i]) * kHashPrime;
            odd = (odd ^ w[i + 1]) * kHashPrime;
        }
        h = hash_bytes(even ^ (odd >> 29) ^ (odd << 35), rec + sizeof w,
                       sizeof(ShortMsgRec) - sizeof w);
    }
    return h;
}

// The record the pack puts over the old records past the packed end: in
// use, so that no node writes there, to user 0, whom no one logs on as, and
// with the journal's nonce, so that no node's SSM is ever taken for one.
ShortMsgRec tombstone(uint64_t nonce) {
    ShortMsgRec rec;
    std::memset(&rec, 0, sizeof rec);
    std::snprintf(reinterpret_cast<char *>(rec.message), sizeof rec.message, "%s",
                  "(a pack by Tivok in progress: this record goes)");
    std::memcpy(rec.message + sizeof rec.message - 1 - sizeof nonce, &nonce, sizeof nonce);
    rec.tosys = 0xFFFF;
    rec.touser = 0;
    return rec;
}

uint64_t new_nonce() {
    uint64_t t = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return (t * kHashPrime) ^ (static_cast<uint64_t>(getpid()) << 40) ^ 0x5456'4B4E'4F4E'4345ULL;
}

// A journal being written: records go through the pack's buffer.
struct JournalSink {
    unsigned char *buf;
    int handle;
    int64_t offset; // where the next write goes
    size_t used;
    uint64_t sum;
};

bool sink_flush(JournalSink &j) {
    if (j.used == 0) return true;
    bool whole = dos_pwrite(j.handle, j.buf, static_cast<unsigned>(j.used), j.offset) ==
                 static_cast<int>(j.used);
    j.sum = hash_ssms(j.sum, j.buf, j.used);
    j.offset += static_cast<int64_t>(j.used);
    j.used = 0;
    return whole;
}

// Ends a journal: header, trailer and the first mark written, the whole
// flushed to disk, and its name made durable, before SMW.DAT may change.
bool seal_journal(JournalSink &j, const JournalHeader &h, const std::string &path) {
    if (!sink_flush(j)) return false;
    JournalTrailer t;
    std::memcpy(t.magic, kTrailerMagic, sizeof t.magic);
    t.sum = hash_bytes(j.sum, &h, sizeof h);
    return dos_pwrite(j.handle, &h, sizeof h, 0) == sizeof h &&
           dos_pwrite(j.handle, &t, sizeof t, j.offset) == sizeof t &&
           dos_pwrite(j.handle, kMarkRewriting, kMarkSize, j.offset + sizeof t) == kMarkSize &&
           dos_fsync(j.handle) == 0 && dos_sync_dir(path.c_str()) == 0;
}

// The journal's names: only in the board's own letter case, so that
// someone's directory at the other case is neither taken for one nor in
// the way.
std::string journal_path(const char *name) {
    dos_exact_name(name);
    return board_path(name);
}

// A journal made afresh: whatever a crashed run left under the name is
// removed, and a link planted there is neither followed nor written
// through. SMW.DAT's lock keeps a second packer out meanwhile. From here
// to its removal the journal is this handle's file, or one taken from it:
// never the name's again, which anyone who may write the directory could
// point at another file meanwhile.
int create_journal(const std::string &path, JournalSink &j, unsigned char *buf) {
    dos_unlink(path.c_str());
    j = {buf, dos_open(path.c_str(), kDosReadWrite | kDosExcl, kShareCompat),
         static_cast<int64_t>(sizeof(JournalHeader)), 0, kHashStart};
    return j.handle;
}

// The handle the pack goes on with once a journal is sealed: one taken
// from the handle that wrote it, which is closed, and its close checked,
// before SMW.DAT changes (a close is where some file systems report a
// write that did not reach the disk). -1 when either fails.
int sealed_handle(int writer, bool *closed) {
    int journal = dos_dup(writer);
    *closed = dos_close(writer) == 0;
    if (journal >= 0 && !*closed) {
        dos_close(journal);
        journal = -1;
    }
    return journal;
}

// Hands the journal's records to `take` a buffer at a time (the bytes in
// buf, and their offset among the records); false when a read or `take`
// fails.
template <typename Take>
bool walk_journal(int journal, const JournalHeader &h, unsigned char *buf, Take take) {
    int64_t bytes = (h.kept - h.first) * kSSMSize;
    for (int64_t done = 0; done < bytes;) {
        unsigned want = static_cast<unsigned>(std::min(kBufferSSMs * kSSMSize, bytes - done));
        if (dos_pread(journal, buf, want, static_cast<int64_t>(sizeof h) + done) !=
                static_cast<int>(want) ||
            !take(want, done))
            return false;
        done += want;
    }
    return true;
}

// What a journal on disk is: one to finish (its mark "cutting" or not),
// one never sealed (SMW.DAT untouched: it only goes), one that holds the
// seal's marks but cannot be trusted, or one that could not be read.
enum class Found { kGood, kUnsealed, kDamaged, kUnreadable };

// Reads and checks a journal. The sizes are checked against kMostRecords
// before any is multiplied.
Found read_journal(int handle, JournalHeader *h, bool *cutting, unsigned char *buf) {
    int64_t size = dos_filelength(handle);
    if (size < 0) return Found::kUnreadable;
    constexpr int64_t kFrame = sizeof *h + sizeof(JournalTrailer) + kMarkSize;
    if (size < kFrame) return Found::kUnsealed;
    if (dos_pread(handle, h, sizeof *h, 0) != sizeof *h) return Found::kUnreadable;
    if (std::memcmp(h->magic, kJournalMagic, sizeof h->magic) != 0) return Found::kUnsealed;
    bool sane = h->first >= 0 && h->first <= h->kept && h->kept < h->old &&
                h->old <= kMostRecords && h->used >= 0 && h->used <= h->old;
    int64_t end = sane ? kFrame + (h->kept - h->first) * kSSMSize : size;
    JournalTrailer t;
    // The trailer where the header says it is, else at the end as written.
    int64_t at = (sane && end <= size ? end : size) - kMarkSize - static_cast<int64_t>(sizeof t);
    if (dos_pread(handle, &t, sizeof t, at) != sizeof t) return Found::kUnreadable;
    if (std::memcmp(t.magic, kTrailerMagic, sizeof t.magic) != 0) return Found::kUnsealed;
    // Sealed, so SMW.DAT may have changed: from here on a fault is no
    // reason to drop the journal.
    char mark[kMarkSize];
    if (!sane || end != size) return Found::kDamaged;
    if (dos_pread(handle, mark, kMarkSize, size - kMarkSize) != kMarkSize)
        return Found::kUnreadable;
    *cutting = std::memcmp(mark, kMarkCutting, kMarkSize) == 0;
    if (!*cutting && std::memcmp(mark, kMarkRewriting, kMarkSize) != 0) return Found::kDamaged;
    uint64_t sum = kHashStart;
    if (!walk_journal(handle, *h, buf, [&sum, buf](unsigned want, int64_t) {
            sum = hash_ssms(sum, buf, want);
            return true;
        }))
        return Found::kUnreadable;
    return hash_bytes(sum, h, sizeof *h) == t.sum ? Found::kGood : Found::kDamaged;
}

// Writes tombstones over records [from, to) of SMW.DAT, the highest first.
bool write_tombstones(int smw, int64_t from, int64_t to, uint64_t nonce, unsigned char *buf) {
    ShortMsgRec tomb = tombstone(nonce);
    int64_t fill = std::min(kBufferSSMs, to - from);
    for (int64_t i = 0; i < fill; ++i) std::memcpy(buf + i * kSSMSize, &tomb, kSSMSize);
    for (int64_t end = to; end > from;) {
        int64_t n = std::min(fill, end - from);
        unsigned bytes = static_cast<unsigned>(n * kSSMSize);
        if (dos_pwrite(smw, buf, bytes, (end - n) * kSSMSize) != static_cast<int>(bytes))
            return false;
        end -= n;
    }
    return true;
}

bool set_mark(int journal, const JournalHeader &h, const char *mark) {
    int64_t at =
        static_cast<int64_t>(sizeof h + sizeof(JournalTrailer)) + (h.kept - h.first) * kSSMSize;
    return dos_pwrite(journal, mark, kMarkSize, at) == kMarkSize && dos_fsync(journal) == 0;
}

// Steps 2 to 5 from wherever a kill left them (with `cutting`, the cut):
// each writes the same bytes again, so a kill in the middle of any is
// finished by doing it over. The journal is closed; it is removed only once
// SMW.DAT is cut and flushed.
bool carry_out(int smw, int journal, const JournalHeader &h, bool cutting, unsigned char *buf) {
    bool ok = true;
    if (!cutting) {
        ok = write_tombstones(smw, h.kept, h.old, h.nonce, buf) && dos_fsync(smw) == 0 &&
             walk_journal(journal, h, buf,
                          [&](unsigned want, int64_t done) {
                              return dos_pwrite(smw, buf, want, h.first * kSSMSize + done) ==
                                     static_cast<int>(want);
                          }) &&
             dos_fsync(smw) == 0 && set_mark(journal, h, kMarkCutting);
    }
    ok = ok && dos_truncate(smw, h.kept * kSSMSize) == 0 && dos_fsync(smw) == 0;
    if (dos_close(journal) != 0) ok = false;
    return ok;
}

// Removes a journal whose pack is done, durably: a journal that came back
// after a crash would only be removed again, but the flush costs little.
void remove_journal(const std::string &path) {
    if ((dos_unlink(path.c_str()) != 0 || dos_sync_dir(path.c_str()) != 0) && OkDebug)
        Debug("%s could not be removed.", path.c_str());
}

// The records in use that nodes wrote from index `from` on: every record
// there that is in use and no tombstone. False on a read error.
bool nodes_records(int smw, int64_t from, int64_t records, uint64_t nonce, unsigned char *buf,
                   std::vector<ShortMsgRec> *out) {
    ShortMsgRec tomb = tombstone(nonce);
    for (int64_t at = from; at < records;) {
        int64_t n = read_records(smw, at, std::min(kBufferSSMs, records - at), kSSMSize, buf);
        if (n <= 0) return false;
        for (int64_t k = 0; k < n; ++k) {
            ShortMsgRec rec;
            std::memcpy(&rec, buf + k * kSSMSize, sizeof rec);
            if (!is_free_slot(rec) && std::memcmp(&rec, &tomb, sizeof rec) != 0)
                out->push_back(rec);
        }
        at += n;
    }
    return true;
}

// Records that nodes wrote since the kill, in `nodes`: SMW.DAT is first
// made one tombstone longer than the journal to come needs, so that from
// then on no node writes below its end, and then a new journal that keeps
// the nodes' records behind the packed ones is put in place of the old one
// in one step. *journal is then the new one, opened.
bool rejournal(int smw, int *journal, JournalHeader *h, const std::vector<ShortMsgRec> &nodes,
               int64_t records, const std::string &path, unsigned char *buf) {
    int64_t n = static_cast<int64_t>(nodes.size());
    JournalHeader next = {{}, h->first, h->kept + n, 0, 0, h->nonce};
    std::memcpy(next.magic, kJournalMagic, sizeof next.magic);
    next.old = std::max(records, next.kept) + 1;
    next.used = next.old;
    if (!write_tombstones(smw, records, next.old, h->nonce, buf) || dos_fsync(smw) != 0)
        return false;
    std::string spare = journal_path("SMW.TVN");
    JournalSink j;
    if (create_journal(spare, j, buf) < 0) return false;
    // The journal's own records, then the nodes': each through the buffer
    // the journal is written from.
    bool ok = walk_journal(*journal, *h, buf, [&j](unsigned want, int64_t) {
        j.used = want;
        return sink_flush(j);
    });
    for (int64_t at = 0; ok && at < n;) {
        int64_t chunk = std::min(kBufferSSMs, n - at);
        std::memcpy(buf, nodes.data() + at, static_cast<size_t>(chunk * kSSMSize));
        j.used = static_cast<size_t>(chunk * kSSMSize);
        ok = sink_flush(j);
        at += chunk;
    }
    ok = ok && seal_journal(j, next, spare);
    bool closed = false;
    int kept = -1;
    if (ok)
        kept = sealed_handle(j.handle, &closed);
    else
        dos_close(j.handle);
    ok = kept >= 0 && dos_rename(spare.c_str(), path.c_str()) == 0 &&
         dos_sync_dir(path.c_str()) == 0;
    if (!ok) {
        if (kept >= 0) dos_close(kept);
        dos_unlink(spare.c_str());
        return false;
    }
    dos_close(*journal);
    *journal = kept;
    *h = next;
    return true;
}

// A journal of another account that this one may read but not write: a
// copy of this account's own, byte for byte, is put in its place in one
// step, before SMW.DAT changes, and *journal is then the copy. The other
// account's file is never written. False when the copy cannot be made or
// put there (a directory this account may not write, or whose sticky bit
// keeps the other's file), SMW.DAT and the journal being as they were.
bool take_over(int *journal, const std::string &path, unsigned char *buf) {
    std::string spare = journal_path("SMW.TVN");
    JournalSink j;
    if (create_journal(spare, j, buf) < 0) return false;
    int64_t size = dos_filelength(*journal);
    bool ok = size >= 0 && dos_copy(*journal, 0, j.handle, size) == size &&
              dos_fsync(j.handle) == 0 && dos_rename(spare.c_str(), path.c_str()) == 0 &&
              dos_sync_dir(path.c_str()) == 0;
    if (!ok) {
        dos_close(j.handle);
        dos_unlink(spare.c_str());
        return false;
    }
    dos_close(*journal);
    *journal = j.handle;
    Log("%s was another account's; it is this one's copy now.", path.c_str());
    return true;
}

// Why a journal that cannot be read stops every change: the account that
// wrote it may be another one, which alone can finish the pack.
std::string unreadable(const std::string &path, const char *what) {
    std::string found = dos_resolve(path.c_str());
    bool access = dos_errno == kDosEACCES && !dos_share_violation();
    return found + " " + what + " (" + dos_cause() + "): " +
           (access ? "a pack of another account is unfinished; run tivok as that account"
                   : "a pack is unfinished; run tivok again once it can be read");
}

// A link at the journal's name that another account made: followed, it
// would have the pack read and mark whatever file that account chose.
std::string foreign(const std::string &path) {
    return dos_resolve(path.c_str()) +
           " is a link another account made, which is not followed: see who made it, "
           "remove it and run tivok again";
}

// The journal found at the start, opened once, without following another
// account's link: read and write where this account may, else read only,
// with *unwritable saying why. -1 when there is none to finish (a directory
// or a device planted at the name, which the pack's own create refuses) or
// it is refused, with the reason in *why.
int open_found_journal(const std::string &path, std::string *unwritable, std::string *why) {
    int journal = dos_open(path.c_str(), kDosReadWrite | kDosOwnLinks, kShareCompat);
    if (journal >= 0 || dos_not_regular()) return journal;
    if (dos_foreign_link()) {
        *why = foreign(path);
        return -1;
    }
    *unwritable = unreadable(path, "cannot be written");
    journal = dos_open(path.c_str(), kDosRead | kDosOwnLinks, kShareCompat);
    if (journal < 0 && !dos_not_regular())
        *why = dos_foreign_link() ? foreign(path) : unreadable(path, "cannot be read");
    return journal;
}

std::string damaged(const std::string &path) {
    return dos_resolve(path.c_str()) +
           " is damaged: a pack is unfinished; check SMW.DAT and move the journal away";
}

enum class Recovery { kNoJournal, kRecovered, kFailed, kRefused };

// Finishes or discards the journal a killed pack left, SMW.DAT being open
// and locked as `smw`. Run again after a kill at any moment, it comes to
// the same SMW.DAT. kRefused: the journal cannot be read or trusted, and is
// left as it is, with the reason in *why.
Recovery finish_journal(int smw, unsigned char *buf, std::string *why) {
    std::string path = journal_path("SMW.TVK");
    if (dos_access(path.c_str()) != 0) {
        if (dos_errno == kDosENOENT) return Recovery::kNoJournal;
        *why = unreadable(path, "cannot be looked at");
        return Recovery::kRefused;
    }
    std::string unwritable;
    int journal = open_found_journal(path, &unwritable, why);
    if (journal < 0) return why->empty() ? Recovery::kNoJournal : Recovery::kRefused;
    JournalHeader h;
    bool cutting = false;
    Found found = read_journal(journal, &h, &cutting, buf);
    if (found != Found::kGood) {
        if (found == Found::kUnreadable)
            *why = unreadable(path, "cannot be read");
        else if (found == Found::kDamaged)
            *why = damaged(path);
        dos_close(journal);
        if (found != Found::kUnsealed) return Recovery::kRefused;
        // It was never sealed, so SMW.DAT was never touched.
        remove_journal(path);
        Log("Removed an unfinished %s; SMW.DAT was not changed.", path.c_str());
        return Recovery::kRecovered;
    }
    int64_t records = ssm_count(smw);
    // Before the cut no node shortens the file below the old end: one that
    // did (or a journal of another file) is beyond what can be finished.
    if (!cutting && records >= 0 && records < h.old) {
        dos_close(journal);
        *why = dos_resolve(path.c_str()) + " does not fit SMW.DAT, which is shorter than before " +
               "its pack: check SMW.DAT and move the journal away";
        return Recovery::kRefused;
    }
    if (!unwritable.empty() && !take_over(&journal, path, buf)) {
        dos_close(journal);
        *why = unwritable;
        return Recovery::kRefused;
    }
    bool ok = records >= 0;
    bool done = false;
    std::vector<ShortMsgRec> nodes;
    if (ok && cutting) {
        // The tombstone at old-1 stays until the cut: without it the cut
        // was made, and whatever lies past the packed end a node wrote.
        ShortMsgRec last, tomb = tombstone(h.nonce);
        done = records < h.old;
        if (!done) {
            ok = read_ssm(smw, h.old - 1, &last);
            done = ok && std::memcmp(&last, &tomb, sizeof last) != 0;
        }
        ok = ok && (done || nodes_records(smw, h.old, records, h.nonce, buf, &nodes));
    } else if (ok) {
        ok = nodes_records(smw, std::max(h.used, h.first), records, h.nonce, buf, &nodes);
    }
    if (ok && !done && !nodes.empty()) {
        ok = rejournal(smw, &journal, &h, nodes, records, path, buf);
        cutting = false;
    }
    if (ok && !done) {
        ok = carry_out(smw, journal, h, cutting, buf);
        journal = -1;
    }
    if (journal >= 0) dos_close(journal);
    if (!ok) {
        Log("Unable to finish the pack that %s holds; it is kept for the next run.", path.c_str());
        return Recovery::kFailed;
    }
    remove_journal(path);
    Log("Finished the pack of SMW.DAT that an earlier run left in %s.", path.c_str());
    return Recovery::kRecovered;
}

// ------------------------------------------------------------ the pack

WriteResult pack_failed(int smw, const char *why, ...) TIVOK_PRINTF(2, 3);
// Gives up a pack: SMW.DAT closed and one log line.
WriteResult pack_failed(int smw, const char *why, ...) {
    char line[512];
    va_list args;
    va_start(args, why);
    vsnprintf(line, sizeof line, why, args);
    va_end(args);
    dos_close(smw);
    Log("%s", line);
    return WriteResult::kFailed;
}

// What a pack found: the first index that changes, the count kept, and
// the index from which the old records are all free slots.
struct Scan {
    int64_t first;
    int64_t kept;
    int64_t used;
    bool read_failed;
    bool write_failed;
};

// True when the record at index `at` is one that `sel` removes.
bool goes(const PackSelector &sel, int64_t at, const unsigned char *rec) {
    uint16_t tosys, touser;
    std::memcpy(&tosys, rec + offsetof(ShortMsgRec, tosys), sizeof tosys);
    std::memcpy(&touser, rec + offsetof(ShortMsgRec, touser), sizeof touser);
    if (sel.free_slots) return tosys == 0 && touser == 0;
    if (sel.listed) {
        const ShownAt *end = sel.list + sel.listed;
        const ShownAt *p = std::lower_bound(
            sel.list, end, at, [](const ShownAt &a, int64_t i) { return a.index < i; });
        return p != end && p->index == at;
    }
    if (sel.index >= 0) return at == sel.index;
    return touser == sel.user && (!sel.local_only || tosys == 0);
}

// The first index `sel` removes by index, or -1 when it goes by content.
int64_t first_index(const PackSelector &sel) {
    return sel.listed ? sel.list[0].index : sel.index;
}

// True while every record `sel` names by index still holds its bytes.
bool all_shown(int smw, const PackSelector &sel, const ShortMsgRec *Shown) {
    if (Shown && sel.index >= 0 && !still_shown(smw, sel.index, Shown)) return false;
    for (size_t k = 0; k < sel.listed; ++k)
        if (!still_shown(smw, sel.list[k].index, &sel.list[k].rec)) return false;
    return true;
}

// Goes over every record with the progress line, keeping in the journal
// the records that stay from the first one that goes. Records are
// compacted inside the journal's buffer, which then goes to the journal.
Scan scan_records(int smw, JournalSink &j, const PackSelector &sel, int64_t records) {
    unsigned char *buf = j.buf;
    Scan s = {-1, 0, 0, false, false};
    // Before the SSM to delete nothing changes, and nothing need be read.
    int64_t start = first_index(sel) >= 0 ? std::min(first_index(sel), records) : 0;
    for (int64_t i = 0; i < start; ++i) file_hooks.packing(i, records - 1);
    s.kept = start;
    s.used = start;
    for (int64_t at = start; at < records;) {
        int64_t n = read_records(smw, at, std::min(kBufferSSMs, records - at), kSSMSize, buf);
        if (n <= 0) {
            s.read_failed = true;
            return s;
        }
        size_t out = 0;
        for (int64_t k = 0; k < n; ++k) {
            int64_t InControl = at + k;
            file_hooks.packing(InControl, records - 1);
            const unsigned char *rec = buf + k * kSSMSize;
            if (rec[offsetof(ShortMsgRec, tosys)] | rec[offsetof(ShortMsgRec, tosys) + 1] |
                rec[offsetof(ShortMsgRec, touser)] | rec[offsetof(ShortMsgRec, touser) + 1])
                s.used = InControl + 1;
            if (goes(sel, InControl, rec)) {
                if (s.first < 0) s.first = InControl;
                continue;
            }
            ++s.kept;
            if (s.first < 0) continue; // unchanged so far: not journaled
            if (buf + out != rec) std::memmove(buf + out, rec, kSSMSize);
            out += kSSMSize;
        }
        j.used = out;
        if (!sink_flush(j)) {
            s.write_failed = true;
            return s;
        }
        at += n;
    }
    return s;
}

// Every pack: SMW.DAT locked for the whole of it, a leftover journal
// finished first, the records that stay journaled and flushed, then
// SMW.DAT rewritten in place, cut and flushed, and the journal removed.
WriteResult pack(const PackSelector &sel, const ShortMsgRec *Shown, unsigned char *buf) {
    if (sel.removed) *sel.removed = 0;
    std::string InFile = board_path("SMW.DAT");
    // Read and write: the pack rewrites the file in place.
    int smw = OpenBoardFile(InFile, kDosReadWrite);
    if (smw < 0) {
        Log("Unable to open SSM data file for reading.");
        return WriteResult::kFailed;
    }
    if (OkDebug) Debug("%s (input) opened ok!", InFile.c_str());
    // A pack a killed run left half done comes first.
    std::string why;
    Recovery left = finish_journal(smw, buf, &why);
    if (left == Recovery::kRefused) return pack_failed(smw, "%s", why.c_str());
    if (left == Recovery::kFailed)
        return pack_failed(smw, "Unable to pack %s before the earlier pack is finished.",
                           InFile.c_str());
    int64_t length = dos_filelength(smw);
    if (length < 0) return pack_failed(smw, "Unable to read %s.", InFile.c_str());
    int64_t records = length / kSSMSize;
    if (!all_shown(smw, sel, Shown)) {
        dos_close(smw);
        return WriteResult::kChangedOnDisk;
    }
    if (records == 0) {
        dos_close(smw);
        return WriteResult::kDone;
    }

    std::string OutFile = journal_path("SMW.TVK");
    JournalSink j;
    if (create_journal(OutFile, j, buf) < 0)
        return pack_failed(smw, "Unable to open %s for writing.", OutFile.c_str());
    if (OkDebug) Debug("%s (output, temp.) open ok!", OutFile.c_str());
    Scan s = scan_records(smw, j, sel, records);
    JournalHeader h = {{}, s.first, s.kept, records, s.used, new_nonce()};
    std::memcpy(h.magic, kJournalMagic, sizeof h.magic);
    bool sealed = !s.read_failed && !s.write_failed && s.first >= 0 && seal_journal(j, h, OutFile);
    bool closed = false;
    int journal = sealed ? sealed_handle(j.handle, &closed) : -1;
    if (!sealed) closed = dos_close(j.handle) == 0;
    if (!sealed || !closed) {
        // SMW.DAT is as it was: the journal goes.
        dos_unlink(OutFile.c_str());
        if (s.read_failed)
            return pack_failed(smw, "Unable to read %s while packing it.", InFile.c_str());
        if (s.first >= 0 || !closed)
            return pack_failed(smw, "Unable to write %s.", OutFile.c_str());
        // Nothing goes: only a trailing part that is no record is cut.
        if (length != records * kSSMSize && dos_truncate(smw, records * kSSMSize) != 0)
            return pack_failed(smw, "Unable to write %s.", InFile.c_str());
        return dos_close(smw) == 0 ? WriteResult::kDone : WriteResult::kFailed;
    }
    if (journal < 0 || !carry_out(smw, journal, h, false, buf))
        return pack_failed(smw, "Unable to rewrite %s; %s keeps the pack for the next run.",
                           InFile.c_str(), OutFile.c_str());
    remove_journal(OutFile);
    if (sel.removed) *sel.removed = records - s.kept;
    if (dos_close(smw) != 0) {
        Log("Unable to close %s after packing it.", InFile.c_str());
        return WriteResult::kFailed;
    }
    return WriteResult::kDone;
}

} // namespace

WriteResult pack_smw(const PackSelector &sel, const ShortMsgRec *Shown) {
    ScratchBuffer buffer;
    return pack(sel, Shown, buffer.bytes());
}

bool finish_left_pack(std::string *refusal) {
    std::string journal = journal_path("SMW.TVK");
    if (dos_access(journal.c_str()) != 0) {
        if (dos_errno == kDosENOENT) return true;
        // No look at the journal's name, as none at the data directory:
        // the directory is named, not a journal that may not be there.
        std::string unreachable = BoardUnreachable();
        if (!unreachable.empty()) {
            Log("%s", unreachable.c_str());
            if (refusal) *refusal = unreachable;
            return false;
        }
    }
    std::string path = board_path("SMW.DAT");
    if (dos_access(path.c_str()) != 0) {
        Log("%s was found without SMW.DAT and is left as it is.", journal.c_str());
        return false;
    }
    int smw = OpenBoardFile(path, kDosReadWrite);
    if (smw < 0) {
        Log("Unable to open %s to finish the pack in %s.", path.c_str(), journal.c_str());
        return false;
    }
    ScratchBuffer buffer;
    std::string why;
    Recovery r = finish_journal(smw, buffer.bytes(), &why);
    dos_close(smw);
    if (r == Recovery::kRefused) {
        Log("%s", why.c_str());
        if (refusal) *refusal = why;
    }
    return r == Recovery::kRecovered || r == Recovery::kNoJournal;
}

bool is_pack_tombstone(const ShortMsgRec &rec) {
    if (rec.tosys != 0xFFFF || rec.touser != 0) return false;
    uint64_t nonce;
    std::memcpy(&nonce, rec.message + sizeof rec.message - 1 - sizeof nonce, sizeof nonce);
    ShortMsgRec tomb = tombstone(nonce);
    return std::memcmp(&rec, &tomb, sizeof rec) == 0;
}

std::string journal_refusal() {
    std::string path = journal_path("SMW.TVK");
    if (dos_access(path.c_str()) != 0)
        return dos_errno == kDosENOENT ? "" : unreadable(path, "cannot be looked at");
    int journal = dos_open(path.c_str(), kDosRead | kDosOwnLinks, kShareCompat);
    if (journal >= 0) {
        dos_close(journal);
        return "";
    }
    if (dos_foreign_link()) return foreign(path);
    return dos_not_regular() ? "" : unreadable(path, "cannot be read");
}
