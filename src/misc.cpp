// WWIV's message and user files: SMW.DAT written in place, appended to and
// packed in place through the journal SMW.TVK; USER.LST read by number and
// by name, and marked when a user has SSMs waiting; the waits for a node
// that holds a file; the two searches over SMW.DAT; and the status-line
// error report they share.
#include "misc.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "hooks.h"
#include "ldbt.h"
#include "mine_files.h"
#include "platform/platform.h"

long BoardWaitMs = -1;

namespace {

constexpr int kMessageChars = sizeof(ShortMsgRec::message) - 1;
constexpr int kNameChars = sizeof(UserRec::name) - 1;
constexpr int64_t kSysstatusOffset = offsetof(UserRec, sysstatus);

// The one working buffer of every sequential pass (the browser's searches,
// the name search, the pack and its journal): a system call per 256 KiB,
// not per record. No two passes run at once, so one buffer serves them all.
constexpr size_t kScratchBytes = 256 * 1024;
unsigned char scratch[kScratchBytes];
constexpr int64_t kScratchSSMs = kScratchBytes / kSSMSize;

bool board_lower = false; // the board's files are named in lower case

// Text of a fixed field up to its NUL, at most `chars` characters.
size_t field_length(const void *field, size_t chars) {
    const void *nul = std::memchr(field, 0, chars);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) -
                                     static_cast<const char *>(field))
               : chars;
}

// Up to `count` records of `size` bytes from record `first` into the
// scratch buffer: the number read (0 at the end), or -1 on a read error.
int64_t read_records(int handle, int64_t first, int64_t count, int size) {
    int n = dos_pread(handle, scratch, static_cast<unsigned>(count * size), first * size);
    return n < 0 ? -1 : n / size;
}

// Records read in order through the scratch buffer, a buffer at a time:
// the name search, the SSM searches and the look-up of a whole name.
struct RecordCursor {
    int handle;
    int size;    // of a record
    int64_t end; // one past the last record wanted
    int64_t from = 0, have = 0;

    // Record i, or null at a read error or the end of the file.
    const unsigned char *at(int64_t i) {
        if (i < from || i >= from + have) {
            from = i;
            have = read_records(
                handle, i, std::min(static_cast<int64_t>(kScratchBytes) / size, end - i), size);
            if (have <= 0) {
                have = 0;
                return nullptr;
            }
        }
        return scratch + (i - from) * size;
    }
};

// ------------------------------------------------------------ waiting

// A stop asked for: the file layer's hook is the console's own test in the
// full-screen run (con_on_stop sets it) and the signal flag in a script.
bool stop_requested() {
    return dos_stop_requested && dos_stop_requested();
}

// Waits for the node holding `path` to let go: until the sysop gives up
// with Escape (the full-screen run, with a notice naming the file as it is
// on disk), or for BoardWaitMs (scripts). A stop request ends the wait.
int wait_for_board(const std::string &path, int mode) {
    bool noticed = BoardWaitMs < 0;
    if (noticed) {
        std::string found = dos_resolve(path.c_str());
        if (OkDebug) Debug("%s is in use by the board; waiting.", found.c_str());
        file_hooks.wait_begins(found.c_str());
    }
    long waited = 0;
    unsigned interval = 10;
    int handle = -1;
    for (;;) {
        if (stop_requested()) break;
        if (noticed && file_hooks.given_up(interval)) {
            if (OkDebug) Debug("Gave up waiting for %s.", path.c_str());
            break;
        }
        waited += interval;
        // A script has no console to pause on: the file layer's own retry
        // of the lock is its pause.
        handle = dos_open_timed(path.c_str(), mode, kShareDenyRW, noticed ? 0 : interval);
        if (handle >= 0 || !dos_share_violation()) break;
        if (!noticed && waited >= BoardWaitMs) break;
        if (interval < 250) interval *= 2;
    }
    if (noticed) file_hooks.wait_ends();
    return handle;
}

// ------------------------------------------------------------ SMW.DAT

// True when record `index` of the open file still holds Shown's bytes.
bool still_shown(int handle, int64_t index, const ShortMsgRec *Shown) {
    ShortMsgRec now;
    return read_ssm(handle, index, &now) && std::memcmp(&now, Shown, sizeof now) == 0;
}

uint8_t write_record(int handle, const ShortMsgRec *SSMrec, int64_t Location,
                     const ShortMsgRec *Shown, int64_t records) {
    bool append = Location == -1;
    int64_t index = append ? records : Location;
    // Past the end the write would leave a gap no record fills.
    if (index > records) return Shown ? kChangedOnDisk : 0;
    if (Shown && !append && !still_shown(handle, index, Shown)) return kChangedOnDisk;
    int64_t offset = index * kSSMSize;
    ShortMsgRec before;
    bool have_before = index < records && read_ssm(handle, index, &before);
    if (dos_pwrite(handle, SSMrec, sizeof *SSMrec, offset) == kSSMSize) return 1;
    // A write that failed part-way must not leave half a record behind.
    if (index == records) {
        if (dos_truncate(handle, offset) != 0) Log("Unable to cut a torn SSM off SMW.DAT.");
    } else if (have_before && dos_pwrite(handle, &before, sizeof before, offset) != kSSMSize) {
        Log("Unable to put back SSM #%lld of SMW.DAT.", static_cast<long long>(index));
    }
    return 0;
}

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
bool hash_records(int handle, int64_t from, int64_t to, uint64_t *h) {
    *h = kHashStart;
    for (int64_t at = from; at < to;) {
        int64_t n = read_records(handle, at, std::min(kScratchSSMs, to - at), kSSMSize);
        if (n <= 0) return false;
        *h = hash_ssms(*h, scratch, static_cast<size_t>(n * kSSMSize));
        at += n;
    }
    return true;
}

// A journal being written: records go through the scratch buffer.
struct JournalSink {
    int handle;
    int64_t offset; // where the next write goes
    size_t used;
    uint64_t sum;
};

bool sink_flush(JournalSink &j) {
    if (j.used == 0) return true;
    bool whole = dos_pwrite(j.handle, scratch, static_cast<unsigned>(j.used), j.offset) ==
                 static_cast<int>(j.used);
    j.sum = hash_ssms(j.sum, scratch, j.used);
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
int create_journal(const std::string &path, JournalSink &j) {
    dos_unlink(path.c_str());
    j = {dos_open(path.c_str(), kDosWrite | kDosExcl, kShareCompat),
         static_cast<int64_t>(sizeof(JournalHeader)), 0, kHashStart};
    return j.handle;
}

// Hands the journal's records to `take` a buffer at a time (the bytes in
// the scratch buffer, and their offset among the records); false when a
// read or `take` fails.
template <typename Take> bool walk_journal(int journal, const JournalHeader &h, Take take) {
    int64_t bytes = (h.kept - h.first) * kSSMSize;
    for (int64_t done = 0; done < bytes;) {
        unsigned want = static_cast<unsigned>(std::min(kScratchSSMs * kSSMSize, bytes - done));
        if (dos_pread(journal, scratch, want, static_cast<int64_t>(sizeof h) + done) !=
                static_cast<int>(want) ||
            !take(want, done))
            return false;
        done += want;
    }
    return true;
}

// Reads and checks a journal: false when it is incomplete or not one.
bool read_journal(int handle, JournalHeader *h) {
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
    return walk_journal(handle, *h,
                        [&sum](unsigned want, int64_t) {
                            sum = hash_ssms(sum, scratch, want);
                            return true;
                        }) &&
           hash_bytes(sum, h, sizeof *h) == t.sum;
}

// Writes the journal's records into SMW.DAT from index `first`, cuts the
// file after `kept` records and flushes it.
bool apply_journal(int smw, int journal, const JournalHeader &h) {
    return walk_journal(journal, h,
                        [&](unsigned want, int64_t done) {
                            return dos_pwrite(smw, scratch, want, h.first * kSSMSize + done) ==
                                   static_cast<int>(want);
                        }) &&
           dos_truncate(smw, h.kept * kSSMSize) == 0 && dos_fsync(smw) == 0;
}

// After a kill in the middle of a finished journal's replay, with records
// a node appended since beyond the old end: a new journal that also keeps
// them, put in place of the old one in one step.
bool rejournal(int smw, int journal, const JournalHeader &h, int64_t records,
               const std::string &path, JournalHeader *next) {
    std::string spare = board_path("SMW.TVN");
    JournalSink j;
    if (create_journal(spare, j) < 0) return false;
    *next = {{}, h.first, h.kept + (records - h.old), records, 0};
    std::memcpy(next->magic, kJournalMagic, sizeof next->magic);
    bool ok = hash_records(smw, next->kept, records, &next->tail);
    // The journal's own records, then those appended after the old end.
    ok = ok && walk_journal(journal, h, [&j](unsigned want, int64_t) {
             j.used = want;
             return sink_flush(j);
         });
    for (int64_t at = h.old; ok && at < records;) {
        int64_t n = read_records(smw, at, std::min(kScratchSSMs, records - at), kSSMSize);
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

enum Recovery { kNoJournal, kRecovered, kRecoveryFailed };

// Finishes or discards the journal a killed pack left, SMW.DAT being open
// and locked as `smw`. Run again after a kill at any moment, it comes to
// the same SMW.DAT.
Recovery finish_journal(int smw) {
    std::string path = board_path("SMW.TVK");
    if (dos_access(path.c_str()) != 0) return kNoJournal;
    int journal = dos_open(path.c_str(), kDosRead, kShareCompat);
    // Something else planted at the name is no journal; the pack's own
    // create will refuse it.
    if (journal < 0 && dos_errno == kDosEACCES) return kNoJournal;
    if (journal < 0) {
        Log("Unable to open %s to finish the pack it holds.", path.c_str());
        return kRecoveryFailed;
    }
    JournalHeader h;
    if (!read_journal(journal, &h)) {
        // It was never sealed, so SMW.DAT was never touched.
        dos_close(journal);
        dos_unlink(path.c_str());
        Log("Removed an unfinished %s; SMW.DAT was not changed.", path.c_str());
        return kRecovered;
    }
    int64_t length = dos_filelength(smw);
    int64_t records = length < 0 ? -1 : length / kSSMSize;
    // While the old records past the packed end are still there, the cut
    // has not happened; whatever lies past the old end, a node appended.
    uint64_t tail = 0;
    bool ok = records >= 0 && (records < h.old || hash_records(smw, h.kept, h.old, &tail));
    bool truncated = records < h.old || tail != h.tail;
    if (ok && !truncated) {
        if (records > h.old) {
            JournalHeader next;
            ok = rejournal(smw, journal, h, records, path, &next);
            dos_close(journal);
            journal = dos_open(path.c_str(), kDosRead, kShareCompat);
            if (journal < 0 || !read_journal(journal, &h)) ok = false;
        }
        ok = ok && apply_journal(smw, journal, h);
    }
    if (journal >= 0) dos_close(journal);
    if (!ok) {
        Log("Unable to finish the pack that %s holds; it is kept for the next run.", path.c_str());
        return kRecoveryFailed;
    }
    dos_unlink(path.c_str());
    Log("Finished the pack of SMW.DAT that an earlier run left in %s.", path.c_str());
    return kRecovered;
}

// ------------------------------------------------------------ the pack

uint8_t pack_failed(int smw, const char *why, ...) TIVOK_PRINTF(2, 3);
// Gives up a pack: SMW.DAT closed and one log line.
uint8_t pack_failed(int smw, const char *why, ...) {
    char line[256];
    va_list args;
    va_start(args, why);
    vsnprintf(line, sizeof line, why, args);
    va_end(args);
    dos_close(smw);
    Log("%s", line);
    return 0;
}

// What a pack found: the first index that changes, and the count kept.
struct Scan {
    int64_t first;
    int64_t kept;
    bool read_failed;
    bool write_failed;
};

// Which records a pack removes: the one at `index`, every one to `user`
// (a 16-bit value), or the free slots.
struct Selector {
    int64_t index; // -1: not by index
    uint16_t user;
    bool free_slots;
    bool goes(int64_t at, const unsigned char *rec) const {
        uint16_t tosys, touser;
        std::memcpy(&tosys, rec + offsetof(ShortMsgRec, tosys), sizeof tosys);
        std::memcpy(&touser, rec + offsetof(ShortMsgRec, touser), sizeof touser);
        if (free_slots) return tosys == 0 && touser == 0;
        return index >= 0 ? at == index : touser == user;
    }
};

// Goes over every record with the progress line, keeping in the journal
// the records that stay from the first one that goes. Records are
// compacted inside the scratch buffer, which then goes to the journal.
Scan scan_records(int smw, JournalSink &j, const Selector &sel, int64_t records) {
    Scan s = {-1, 0, false, false};
    // Before the SSM to delete nothing changes, and nothing need be read.
    int64_t start = sel.index >= 0 ? std::min(sel.index, records) : 0;
    for (int64_t i = 0; i < start; ++i) file_hooks.packing(i, records - 1);
    s.kept = start;
    for (int64_t at = start; at < records;) {
        int64_t n = read_records(smw, at, std::min(kScratchSSMs, records - at), kSSMSize);
        if (n <= 0) {
            s.read_failed = true;
            return s;
        }
        size_t out = 0;
        for (int64_t k = 0; k < n; ++k) {
            int64_t InControl = at + k;
            file_hooks.packing(InControl, records - 1);
            const unsigned char *rec = scratch + k * kSSMSize;
            if (sel.goes(InControl, rec)) {
                if (s.first < 0) s.first = InControl;
                continue;
            }
            ++s.kept;
            if (s.first < 0) continue; // unchanged so far: not journaled
            if (scratch + out != rec) std::memmove(scratch + out, rec, kSSMSize);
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

// ------------------------------------------------------------ USER.LST

// The number at the start of Text, as atoi reads it, but held wide enough
// that a number beyond 16 bits stays out of range instead of wrapping.
int32_t typed_number(const char *Text) {
    const char *p = Text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < 1000000) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

// The name search: the last user taken with Y, 0 for none, -1 after Q.
int32_t search_names(int handle, const char *Text, int32_t NumberRecs) {
    int32_t chosen = 0;
    RecordCursor users = {handle, kUserSize, int64_t{NumberRecs} + 1};
    for (int32_t i = 1; i <= NumberRecs; ++i) {
        const unsigned char *bytes = users.at(i);
        if (!bytes) break;
        UserRec rec;
        std::memcpy(&rec, bytes, sizeof rec);
        char name[kNameChars + 1];
        size_t len = field_length(rec.name, kNameChars);
        std::memcpy(name, rec.name, len);
        name[len] = '\0';
        if (!std::strstr(name, Text)) continue;
        char question[80];
        std::snprintf(question, sizeof question,
                      "\x03"
                      "eDo you mean\x03o: \x03m%s\x03"
                      "e?",
                      name);
        int key = file_hooks.ask(question);
        if (key == 'Y')
            chosen = i;
        else if (key == 'Q')
            return -1;
    }
    return chosen;
}

// ------------------------------------------------------------ searches

// Shows a match in the browser's own fields and asks for it.
int ask_about_match(int32_t i, int64_t NumberRecs, const ShortMsgRec &rec) {
    // An unreadable name leaves the recipient row blank; a free slot has none.
    std::string name = is_free_slot(rec) ? "" : GetUserName(static_cast<int16_t>(rec.touser));
    file_hooks.show_match(i, static_cast<int32_t>(NumberRecs), rec, name.c_str());
    return file_hooks.ask("\x03nDo you want this SSM?");
}

constexpr int32_t kRanOut = -2;

// Offers each record that `matches` accepts: its index on Y, -1 on Q,
// kRanOut when the records ran out. SMW.DAT stays locked meanwhile.
template <typename Match> int32_t offer_matches(int handle, Match matches) {
    int64_t NumberRecs = ssm_count(handle) - 1;
    if (NumberRecs > INT32_MAX) NumberRecs = INT32_MAX; // an index is 32-bit
    RecordCursor smw = {handle, kSSMSize, NumberRecs + 1};
    for (int32_t i = 0; i <= NumberRecs; ++i) {
        const unsigned char *bytes = smw.at(i);
        if (!bytes) {
            Log("Unable to read %sSMW.DAT past SSM #%d.", syscfg.datadir, static_cast<int>(i));
            break;
        }
        ShortMsgRec rec;
        std::memcpy(&rec, bytes, sizeof rec);
        if (!matches(rec)) continue;
        int key = ask_about_match(i, NumberRecs, rec);
        if (key == 'Y') return i;
        if (key == 'Q') return -1;
    }
    return kRanOut;
}

int open_smw_for_search() {
    return OpenBoardFile(board_path("SMW.DAT"), kDosRead);
}

} // namespace

// ------------------------------------------------------------ the board

namespace {

// The data directory with its separator. A directory of the field's full
// 80 characters has no room left for one in CONFIG.DAT's record, so it is
// added here, never dropped.
std::string data_dir() {
    std::string dir = syscfg.datadir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
}

} // namespace

void SetBoardCase() {
    // The board's own names decide: USER.LST as found, else CONFIG.DAT.
    std::string users = dos_resolve((data_dir() + "USER.LST").c_str());
    bool found = dos_access(users.c_str()) == 0;
    size_t slash = users.rfind('/');
    std::string name = found ? users.substr(slash == std::string::npos ? 0 : slash + 1)
                             : dos_resolve("CONFIG.DAT");
    board_lower = name == (found ? "user.lst" : "config.dat");
}

std::string board_path(const char *name) {
    std::string path = data_dir() + name;
    if (board_lower)
        for (size_t i = path.size() - std::strlen(name); i < path.size(); ++i)
            if (path[i] >= 'A' && path[i] <= 'Z') path[i] = static_cast<char>(path[i] + 32);
    return path;
}

int OpenBoardFile(const std::string &path, int mode) {
    int handle = dos_open(path.c_str(), mode, kShareDenyRW);
    if (handle < 0 && dos_share_violation()) handle = wait_for_board(path, mode);
    if (handle < 0 && OkDebug) Debug("%s could not be opened: %s", path.c_str(), dos_cause());
    return handle;
}

// ------------------------------------------------------------ records

int64_t ssm_count(int handle) {
    int64_t length = dos_filelength(handle);
    return length < 0 ? -1 : length / kSSMSize;
}

bool read_ssm(int handle, int64_t index, ShortMsgRec *rec) {
    return index >= 0 && dos_pread(handle, rec, sizeof *rec, index * kSSMSize) == kSSMSize;
}

bool read_ssm_run(int handle, int64_t first, int64_t count, ShortMsgRec *out) {
    constexpr int64_t kRun = 1 << 20; // records a read: 85 MiB, well inside one call
    for (int64_t done = 0; done < count; done += kRun) {
        int64_t n = std::min(kRun, count - done);
        if (dos_pread(handle, out + done, static_cast<unsigned>(n * kSSMSize),
                      (first + done) * kSSMSize) != n * kSSMSize)
            return false;
    }
    return true;
}

bool read_user(int handle, int32_t UserNumber, UserRec *rec) {
    return UserNumber >= 0 && dos_pread(handle, rec, sizeof *rec,
                                        static_cast<int64_t>(UserNumber) * kUserSize) == kUserSize;
}

int32_t last_user(int handle) {
    int64_t length = dos_filelength(handle);
    int64_t last = length < 0 ? -1 : length / kUserSize - 1;
    return static_cast<int32_t>(last > INT16_MAX ? INT16_MAX : last);
}

// ------------------------------------------------------------ SMW.DAT

uint8_t WriteMessage(const ShortMsgRec *SSMrec, int32_t Location, const ShortMsgRec *Shown) {
    if (Location < -1) return 0;
    int handle = OpenBoardFile(board_path("SMW.DAT"), kDosReadWrite | kDosCreate);
    if (handle < 0) return 0;
    int64_t records = ssm_count(handle);
    uint8_t result = records < 0 ? 0 : write_record(handle, SSMrec, Location, Shown, records);
    if (dos_close(handle) != 0 && result == 1) {
        Log("Unable to close SMW.DAT after writing it.");
        result = 0;
    }
    return result;
}

namespace {

// Every pack: SMW.DAT locked for the whole of it, a leftover journal
// finished first, the records that stay journaled and flushed, then
// SMW.DAT rewritten in place, cut and flushed, and the journal removed.
uint8_t pack(const Selector &sel, const ShortMsgRec *Shown) {
    std::string InFile = board_path("SMW.DAT");
    // Read and write: the pack rewrites the file in place.
    int smw = OpenBoardFile(InFile, kDosReadWrite);
    if (smw < 0) {
        Log("Unable to open SSM data file for reading.");
        return 0;
    }
    if (OkDebug) Debug("%s (input) opened ok!", InFile.c_str());
    // A pack a killed run left half done comes first.
    if (finish_journal(smw) == kRecoveryFailed)
        return pack_failed(smw, "Unable to pack %s before the earlier pack is finished.",
                           InFile.c_str());
    int64_t length = dos_filelength(smw);
    if (length < 0) return pack_failed(smw, "Unable to read %s.", InFile.c_str());
    int64_t records = length / kSSMSize;
    if (Shown && sel.index >= 0 && !still_shown(smw, sel.index, Shown)) {
        dos_close(smw);
        return kChangedOnDisk;
    }
    if (records == 0) {
        dos_close(smw);
        return 1;
    }

    std::string OutFile = board_path("SMW.TVK");
    JournalSink j;
    if (create_journal(OutFile, j) < 0)
        return pack_failed(smw, "Unable to open %s for writing.", OutFile.c_str());
    if (OkDebug) Debug("%s (output, temp.) open ok!", OutFile.c_str());
    Scan s = scan_records(smw, j, sel, records);
    JournalHeader h = {{}, s.first, s.kept, records, 0};
    std::memcpy(h.magic, kJournalMagic, sizeof h.magic);
    bool sealed = !s.read_failed && !s.write_failed && s.first >= 0 &&
                  hash_records(smw, s.kept, records, &h.tail) && seal_journal(j, h, OutFile);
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
        return dos_close(smw) == 0 ? 1 : 0;
    }
    int journal = dos_open(OutFile.c_str(), kDosRead, kShareCompat);
    if (journal < 0 || !apply_journal(smw, journal, h)) {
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
        return 0;
    }
    return 1;
}

} // namespace

// Exactly one selector: SSMnumber alone removes that record (UserNumber
// -1); with SSMnumber -1, UserNumber selects every record to that user,
// compared as 16-bit values, so that -1 removes the SSMs to 65535, which
// no real user has but the sysop may still want gone. Both set is refused.
uint8_t DeleteSSM(int16_t UserNumber, int32_t SSMnumber, const ShortMsgRec *Shown) {
    if (UserNumber != -1 && SSMnumber != -1) {
        Log("Deleting SSMs needs one user or one SSM; nothing was deleted.");
        return 0;
    }
    return pack({SSMnumber, static_cast<uint16_t>(UserNumber), false}, Shown);
}

uint8_t PurgeFreeSlots() {
    return pack({-1, 0, true}, nullptr);
}

uint8_t RecoverPack() {
    std::string journal = board_path("SMW.TVK");
    if (dos_access(journal.c_str()) != 0) return 1;
    std::string path = board_path("SMW.DAT");
    if (dos_access(path.c_str()) != 0) {
        Log("%s was found without SMW.DAT and is left as it is.", journal.c_str());
        return 0;
    }
    int smw = OpenBoardFile(path, kDosReadWrite);
    if (smw < 0) {
        Log("Unable to open %s to finish the pack in %s.", path.c_str(), journal.c_str());
        return 0;
    }
    Recovery r = finish_journal(smw);
    dos_close(smw);
    return r != kRecoveryFailed;
}

// ------------------------------------------------------------ USER.LST

std::string GetUserName(int16_t UserNumber) {
    if (OkDebug) Debug("Reading user record #%d", UserNumber);
    std::string path = board_path("USER.LST");
    if (!FileExist(path.c_str())) {
        Log("Could not find %s", path.c_str());
        return "";
    }
    int handle = OpenBoardFile(path, kDosRead);
    if (handle < 0) {
        Log("Could not read %s", path.c_str());
        return "";
    }
    UserRec rec;
    bool got = read_user(handle, UserNumber, &rec);
    dos_close(handle);
    return got ? user_name(rec) : "";
}

int16_t GetUserNumber(const char *Text) {
    int32_t UserNumber = typed_number(Text);
    int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
    if (handle < 0) return file_hooks.report_error("Unable to open USER.LST! (search user)");
    int32_t NumberRecs = last_user(handle);
    if (UserNumber == 0) {
        UserNumber = search_names(handle, Text, NumberRecs);
        if (UserNumber <= 0) {
            dos_close(handle);
            return UserNumber < 0 ? -1 : file_hooks.report_error("No user selected! (search user)");
        }
    }
    if (UserNumber > NumberRecs || UserNumber < 0) {
        dos_close(handle);
        return file_hooks.report_error("User number entered is out of range! (search user)");
    }
    UserRec rec;
    bool got = read_user(handle, UserNumber, &rec);
    dos_close(handle);
    if (!got) return file_hooks.report_error("Unable to read USER.LST! (search user)");
    if (rec.inact & kInactDeleted)
        return file_hooks.report_error("This user has been deleted! (search user)");
    return static_cast<int16_t>(UserNumber);
}

uint8_t MarkSSMWaiting(int Handle, int16_t UserNumber, const UserRec *Known) {
    UserRec read;
    const UserRec *rec = Known;
    if (!rec) {
        if (UserNumber < 1 || UserNumber > last_user(Handle) ||
            !read_user(Handle, UserNumber, &read))
            return 0;
        rec = &read;
    }
    if (rec->inact & kInactDeleted) return 0;
    uint32_t sysstatus = rec->sysstatus;
    if (sysstatus & kSysstatusSmw) return 1;
    sysstatus |= kSysstatusSmw;
    return dos_pwrite(Handle, &sysstatus, sizeof sysstatus,
                      static_cast<int64_t>(UserNumber) * kUserSize + kSysstatusOffset) ==
           sizeof sysstatus;
}

// ------------------------------------------------------------ searches

int32_t SearchText(const char *SearchText) {
    int handle = open_smw_for_search();
    if (handle < 0) return file_hooks.report_error("Unable to open SSM data file! (search text)");
    int32_t taken = offer_matches(handle, [SearchText](const ShortMsgRec &rec) {
        // Upper-cased letters only: colour escapes stay and split words.
        char text[kMessageChars + 1];
        size_t len = field_length(rec.message, kMessageChars);
        for (size_t k = 0; k < len; ++k) text[k] = upper_case(rec.message[k]);
        text[len] = '\0';
        return std::strstr(text, SearchText) != nullptr;
    });
    dos_close(handle);
    return taken == kRanOut ? file_hooks.report_error("No SSM selected! (search text)") : taken;
}

int32_t SearchUsers(const char *SearchText) {
    int16_t UserNumber = GetUserNumber(SearchText);
    if (UserNumber == -1) return -1;
    int handle = open_smw_for_search();
    if (handle < 0) return file_hooks.report_error("Unable to open SSM data file! (search text)");
    uint16_t wanted = static_cast<uint16_t>(UserNumber);
    int32_t taken =
        offer_matches(handle, [wanted](const ShortMsgRec &rec) { return rec.touser == wanted; });
    dos_close(handle);
    return taken == kRanOut ? -1 : taken;
}

std::string ssm_text(const ShortMsgRec &rec) {
    return std::string(reinterpret_cast<const char *>(rec.message),
                       field_length(rec.message, kMessageChars));
}

std::string user_name(const UserRec &rec) {
    return std::string(reinterpret_cast<const char *>(rec.name),
                       field_length(rec.name, kNameChars));
}

// ------------------------------------------------------------ W's sending

uint8_t MarkOneWaiting(int16_t user) {
    int handle = OpenBoardFile(board_path("USER.LST"), kDosReadWrite);
    uint8_t done = handle >= 0 && MarkSSMWaiting(handle, user);
    if (handle >= 0 && dos_close(handle) != 0) done = 0;
    if (!done) Log("Could not mark the new SSM as waiting for user #%d", user);
    return done;
}

SentToAll SendToAll(ShortMsgRec rec) {
    SentToAll sent = {false, 0, 0, 0, false};
    std::string path = board_path("USER.LST");
    int handle = OpenBoardFile(path, kDosReadWrite);
    // A list the sysop may read but not write still gets every user the
    // SSM; only the marking is lost, and said once.
    bool read_only = false;
    if (handle < 0 && !dos_share_violation() && dos_errno == kDosEACCES) {
        handle = OpenBoardFile(path, kDosRead);
        read_only = handle >= 0;
    }
    if (handle < 0) {
        Log("Error opening USER.LST for reading (ALL)");
        return sent;
    }
    sent.opened = true;
    int16_t NumberUsers = static_cast<int16_t>(last_user(handle));
    file_hooks.sending(0, NumberUsers);
    for (int32_t i = 1; i <= NumberUsers; ++i) {
        file_hooks.sending(i, NumberUsers);
        UserRec UR;
        if (!read_user(handle, i, &UR)) break; // the list shrank under us: there is no such user
        if (UR.inact & kInactDeleted) continue;
        rec.touser = static_cast<uint16_t>(i);
        ++sent.tried;
        if (!WriteMessage(&rec, -1))
            ++sent.not_sent;
        else if (read_only || !MarkSSMWaiting(handle, static_cast<int16_t>(i), &UR))
            ++sent.not_marked;
        if (stop_requested()) {
            Log("Sending to all users stopped after user #%d of %d.", static_cast<int>(i),
                NumberUsers);
            sent.stopped = true;
            break;
        }
    }
    dos_close(handle);
    if (sent.not_marked)
        Log("%d of %d users could not be marked as having the new SSM waiting! (ALL)",
            sent.not_marked, sent.tried);
    if (sent.not_sent)
        Log("%d of %d users did not get the new SSM! (ALL)", sent.not_sent, sent.tried);
    return sent;
}

// ------------------------------------------------------------ names in full

int32_t FindUserByName(const char *Name, std::vector<std::string> *Partial) {
    Partial->clear();
    int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
    if (handle < 0) return dos_errno == kDosENOENT && !dos_share_violation() ? -1 : -2;
    std::string wanted = upper_text(Name);
    int32_t NumberRecs = last_user(handle);
    int32_t live = -1, deleted = -1;
    RecordCursor users = {handle, kUserSize, int64_t{NumberRecs} + 1};
    for (int32_t i = 1; i <= NumberRecs && live < 0; ++i) {
        const unsigned char *bytes = users.at(i);
        if (!bytes) {
            dos_close(handle);
            return -2;
        }
        UserRec rec;
        std::memcpy(&rec, bytes, sizeof rec);
        std::string key = upper_text(user_name(rec));
        if (key == wanted) {
            if (!(rec.inact & kInactDeleted))
                live = i;
            else if (deleted < 0)
                deleted = i;
        } else if (!wanted.empty() && key.find(wanted) != std::string::npos) {
            Partial->push_back(user_name(rec));
        }
    }
    dos_close(handle);
    if (live > 0 || deleted > 0) Partial->clear();
    return live > 0 ? live : deleted;
}
