// Packing SMW.DAT in place: the journal SMW.TVK that makes a pack survive
// a kill, the pack itself with its progress, and the recovery of a pack a
// killed run left.
#include "pack.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "board.h"
#include "hooks.h"
#include "ldbt.h"
#include "platform/platform.h"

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
// packed file, and a trailer with a checksum over all of it. The header
// also holds the old record count and a hash of the old records from
// `kept` to `old`: while SMW.DAT still holds those, its truncation has not
// happened yet, and whatever lies beyond `old` a node appended meanwhile.

struct JournalHeader {
    char magic[8];
    int64_t first; // records before this index are as they were
    int64_t kept;  // the record count of the packed file
    int64_t old;   // the record count before the pack
    uint64_t tail; // hash of the old records [kept, old)
};
struct JournalTrailer {
    char magic[8];
    uint64_t sum; // hash of the header and every record
};
static_assert(sizeof(JournalHeader) == 40 && sizeof(JournalTrailer) == 16);
constexpr char kJournalMagic[8] = {'T', 'V', 'K', 'P', 'A', 'C', 'K', '1'};
constexpr char kTrailerMagic[8] = {'T', 'V', 'K', 'D', 'O', 'N', 'E', '1'};

constexpr uint64_t kHashStart = 14695981039346656037ULL;

constexpr uint64_t kHashPrime = 1099511628211ULL;

uint64_t hash_bytes(uint64_t h, const void *data, size_t size) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * kHashPrime;
    return h;
}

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

// The hash of records [from, to) of the open file; false on a read error.
bool hash_records(int handle, int64_t from, int64_t to, uint64_t *h, unsigned char *buf) {
    *h = kHashStart;
    for (int64_t at = from; at < to;) {
        int64_t n = read_records(handle, at, std::min(kBufferSSMs, to - at), kSSMSize, buf);
        if (n <= 0) return false;
        *h = hash_ssms(*h, buf, static_cast<size_t>(n * kSSMSize));
        at += n;
    }
    return true;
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

// Ends a journal: header and trailer written, the whole flushed to disk,
// and its name made durable, before SMW.DAT may change.
bool seal_journal(JournalSink &j, const JournalHeader &h, const std::string &path) {
    if (!sink_flush(j)) return false;
    JournalTrailer t;
    std::memcpy(t.magic, kTrailerMagic, sizeof t.magic);
    t.sum = hash_bytes(j.sum, &h, sizeof h);
    return dos_pwrite(j.handle, &h, sizeof h, 0) == sizeof h &&
           dos_pwrite(j.handle, &t, sizeof t, j.offset) == sizeof t && dos_fsync(j.handle) == 0 &&
           dos_sync_dir(path.c_str()) == 0;
}

// A journal made afresh: whatever a crashed run left under the name is
// removed, and a link planted there is neither followed nor written
// through. SMW.DAT's lock keeps a second packer out meanwhile.
int create_journal(const std::string &path, JournalSink &j, unsigned char *buf) {
    dos_unlink(path.c_str());
    j = {buf, dos_open(path.c_str(), kDosWrite | kDosExcl, kShareCompat),
         static_cast<int64_t>(sizeof(JournalHeader)), 0, kHashStart};
    return j.handle;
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

// Reads and checks a journal: false when it is incomplete or not one.
bool read_journal(int handle, JournalHeader *h, unsigned char *buf) {
    int64_t size = dos_filelength(handle);
    JournalTrailer t;
    if (size < static_cast<int64_t>(sizeof *h + sizeof t) ||
        dos_pread(handle, h, sizeof *h, 0) != sizeof *h ||
        std::memcmp(h->magic, kJournalMagic, sizeof h->magic) != 0 || h->first < 0 ||
        h->first > h->kept || h->kept >= h->old ||
        size != static_cast<int64_t>(sizeof *h + sizeof t) + (h->kept - h->first) * kSSMSize ||
        dos_pread(handle, &t, sizeof t, size - static_cast<int64_t>(sizeof t)) != sizeof t ||
        std::memcmp(t.magic, kTrailerMagic, sizeof t.magic) != 0)
        return false;
    uint64_t sum = kHashStart;
    return walk_journal(handle, *h, buf,
                        [&sum, buf](unsigned want, int64_t) {
                            sum = hash_ssms(sum, buf, want);
                            return true;
                        }) &&
           hash_bytes(sum, h, sizeof *h) == t.sum;
}

// Writes the journal's records into SMW.DAT from index `first`, cuts the
// file after `kept` records and flushes it.
bool apply_journal(int smw, int journal, const JournalHeader &h, unsigned char *buf) {
    return walk_journal(journal, h, buf,
                        [&](unsigned want, int64_t done) {
                            return dos_pwrite(smw, buf, want, h.first * kSSMSize + done) ==
                                   static_cast<int>(want);
                        }) &&
           dos_truncate(smw, h.kept * kSSMSize) == 0 && dos_fsync(smw) == 0;
}

// After a kill in the middle of a finished journal's replay, with records
// a node appended since beyond the old end: a new journal that also keeps
// them, put in place of the old one in one step.
bool rejournal(int smw, int journal, const JournalHeader &h, int64_t records,
               const std::string &path, JournalHeader *next, unsigned char *buf) {
    std::string spare = board_path("SMW.TVN");
    JournalSink j;
    if (create_journal(spare, j, buf) < 0) return false;
    *next = {{}, h.first, h.kept + (records - h.old), records, 0};
    std::memcpy(next->magic, kJournalMagic, sizeof next->magic);
    bool ok = hash_records(smw, next->kept, records, &next->tail, buf);
    // The journal's own records, then those appended after the old end:
    // each read into the buffer the journal is written from.
    ok = ok && walk_journal(journal, h, buf, [&j](unsigned want, int64_t) {
             j.used = want;
             return sink_flush(j);
         });
    for (int64_t at = h.old; ok && at < records;) {
        int64_t n = read_records(smw, at, std::min(kBufferSSMs, records - at), kSSMSize, buf);
        ok = n > 0;
        j.used = static_cast<size_t>(n * kSSMSize);
        ok = ok && sink_flush(j);
        at += n;
    }
    ok = ok && seal_journal(j, *next, spare);
    if (dos_close(j.handle) != 0) ok = false;
    ok = ok && dos_rename(spare.c_str(), path.c_str()) == 0 && dos_sync_dir(path.c_str()) == 0;
    if (!ok) dos_unlink(spare.c_str());
    return ok;
}

enum class Recovery { kNoJournal, kRecovered, kFailed };

// Finishes or discards the journal a killed pack left, SMW.DAT being open
// and locked as `smw`. Run again after a kill at any moment, it comes to
// the same SMW.DAT.
Recovery finish_journal(int smw, unsigned char *buf) {
    std::string path = board_path("SMW.TVK");
    if (dos_access(path.c_str()) != 0) return Recovery::kNoJournal;
    int journal = dos_open(path.c_str(), kDosRead, kShareCompat);
    // Something else planted at the name is no journal; the pack's own
    // create will refuse it.
    if (journal < 0 && dos_errno == kDosEACCES) return Recovery::kNoJournal;
    if (journal < 0) {
        Log("Unable to open %s to finish the pack it holds.", path.c_str());
        return Recovery::kFailed;
    }
    JournalHeader h;
    if (!read_journal(journal, &h, buf)) {
        // It was never sealed, so SMW.DAT was never touched.
        dos_close(journal);
        dos_unlink(path.c_str());
        Log("Removed an unfinished %s; SMW.DAT was not changed.", path.c_str());
        return Recovery::kRecovered;
    }
    int64_t length = dos_filelength(smw);
    int64_t records = length < 0 ? -1 : length / kSSMSize;
    // While the old records past the packed end are still there, the cut
    // has not happened; whatever lies past the old end, a node appended.
    uint64_t tail = 0;
    bool ok = records >= 0 && (records < h.old || hash_records(smw, h.kept, h.old, &tail, buf));
    bool truncated = records < h.old || tail != h.tail;
    if (ok && !truncated) {
        if (records > h.old) {
            JournalHeader next;
            ok = rejournal(smw, journal, h, records, path, &next, buf);
            dos_close(journal);
            journal = dos_open(path.c_str(), kDosRead, kShareCompat);
            if (journal < 0 || !read_journal(journal, &h, buf)) ok = false;
        }
        ok = ok && apply_journal(smw, journal, h, buf);
    }
    if (journal >= 0) dos_close(journal);
    if (!ok) {
        Log("Unable to finish the pack that %s holds; it is kept for the next run.", path.c_str());
        return Recovery::kFailed;
    }
    dos_unlink(path.c_str());
    Log("Finished the pack of SMW.DAT that an earlier run left in %s.", path.c_str());
    return Recovery::kRecovered;
}

// ------------------------------------------------------------ the pack

WriteResult pack_failed(int smw, const char *why, ...) TIVOK_PRINTF(2, 3);
// Gives up a pack: SMW.DAT closed and one log line.
WriteResult pack_failed(int smw, const char *why, ...) {
    char line[256];
    va_list args;
    va_start(args, why);
    vsnprintf(line, sizeof line, why, args);
    va_end(args);
    dos_close(smw);
    Log("%s", line);
    return WriteResult::kFailed;
}

// What a pack found: the first index that changes, and the count kept.
struct Scan {
    int64_t first;
    int64_t kept;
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
    return sel.index >= 0 ? at == sel.index : touser == sel.user;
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
    Scan s = {-1, 0, false, false};
    // Before the SSM to delete nothing changes, and nothing need be read.
    int64_t start = first_index(sel) >= 0 ? std::min(first_index(sel), records) : 0;
    for (int64_t i = 0; i < start; ++i) file_hooks.packing(i, records - 1);
    s.kept = start;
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
    std::string InFile = board_path("SMW.DAT");
    // Read and write: the pack rewrites the file in place.
    int smw = OpenBoardFile(InFile, kDosReadWrite);
    if (smw < 0) {
        Log("Unable to open SSM data file for reading.");
        return WriteResult::kFailed;
    }
    if (OkDebug) Debug("%s (input) opened ok!", InFile.c_str());
    // A pack a killed run left half done comes first.
    if (finish_journal(smw, buf) == Recovery::kFailed)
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

    std::string OutFile = board_path("SMW.TVK");
    JournalSink j;
    if (create_journal(OutFile, j, buf) < 0)
        return pack_failed(smw, "Unable to open %s for writing.", OutFile.c_str());
    if (OkDebug) Debug("%s (output, temp.) open ok!", OutFile.c_str());
    Scan s = scan_records(smw, j, sel, records);
    JournalHeader h = {{}, s.first, s.kept, records, 0};
    std::memcpy(h.magic, kJournalMagic, sizeof h.magic);
    bool sealed = !s.read_failed && !s.write_failed && s.first >= 0 &&
                  hash_records(smw, s.kept, records, &h.tail, buf) && seal_journal(j, h, OutFile);
    bool closed = dos_close(j.handle) == 0;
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
    int journal = dos_open(OutFile.c_str(), kDosRead, kShareCompat);
    if (journal < 0 || !apply_journal(smw, journal, h, buf)) {
        if (journal >= 0) dos_close(journal);
        return pack_failed(smw, "Unable to rewrite %s; %s keeps the pack for the next run.",
                           InFile.c_str(), OutFile.c_str());
    }
    dos_close(journal);
    // No flush of the directory for the removal: a journal that comes back
    // after a crash finds SMW.DAT already cut, and is only removed again.
    if (dos_unlink(OutFile.c_str()) != 0 && OkDebug)
        Debug("%s could not be removed.", OutFile.c_str());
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

bool finish_left_pack() {
    std::string journal = board_path("SMW.TVK");
    if (dos_access(journal.c_str()) != 0) return true;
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
    Recovery r = finish_journal(smw, buffer.bytes());
    dos_close(smw);
    return r != Recovery::kFailed;
}
