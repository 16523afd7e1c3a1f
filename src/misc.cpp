// WWIV's message and user files: SMW.DAT written in place, appended to and
// packed through SMW.TVK; USER.LST read by number and by name, and marked
// when a user has SSMs waiting; the two searches over SMW.DAT; and the
// status-line error report they share.
#include "misc.h"

#include <cstdarg>
#include <cstring>

#include "ldbt.h"
#include "mine.h"
#include "platform/platform.h"

namespace {

// Sequential reads and writes go through this much memory at a time, so
// that a scan or a pack costs a system call per buffer, not per record.
constexpr size_t kBufferBytes = 64 * 1024;
constexpr int kMessageChars = sizeof(ShortMsgRec::message) - 1;
constexpr int kNameChars = sizeof(UserRec::name) - 1;
constexpr int32_t kSysstatusOffset = offsetof(UserRec, sysstatus);
constexpr int32_t kInactOffset = offsetof(UserRec, inact);

std::string data_path(const char *name) {
    return std::string(syscfg.datadir) + name;
}

// Text of a fixed field up to its NUL, at most `chars` characters.
size_t field_length(const void *field, size_t chars) {
    const void *nul = std::memchr(field, 0, chars);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) -
                                     static_cast<const char *>(field))
               : chars;
}

// ------------------------------------------------------------ buffered I/O

struct RecordStream {
    int handle;
    size_t have; // bytes in buf
    size_t at;   // the next byte to hand out
    char buf[kBufferBytes];
};

void stream_start(RecordStream &s, int handle) {
    s.handle = handle;
    s.have = 0;
    s.at = 0;
}

// The next `size` bytes of the file; false at its end or on a read error.
bool stream_read(RecordStream &s, void *out, size_t size) {
    char *to = static_cast<char *>(out);
    while (size > 0) {
        if (s.at == s.have) {
            int n = dos_read(s.handle, s.buf, sizeof s.buf);
            if (n <= 0) return false;
            s.have = static_cast<size_t>(n);
            s.at = 0;
        }
        size_t take = s.have - s.at < size ? s.have - s.at : size;
        std::memcpy(to, s.buf + s.at, take);
        s.at += take;
        to += take;
        size -= take;
    }
    return true;
}

struct RecordSink {
    int handle;
    size_t used;
    char buf[kBufferBytes];
};

bool sink_flush(RecordSink &s) {
    if (s.used == 0) return true;
    bool whole =
        dos_write(s.handle, s.buf, static_cast<unsigned>(s.used)) == static_cast<int>(s.used);
    s.used = 0;
    return whole;
}

bool sink_write(RecordSink &s, const void *data, size_t size) {
    if (s.used + size > sizeof s.buf && !sink_flush(s)) return false;
    std::memcpy(s.buf + s.used, data, size);
    s.used += size;
    return true;
}

// Exactly `size` bytes at `offset`.
bool read_at(int handle, int32_t offset, void *out, unsigned size) {
    return dos_lseek(handle, offset, SEEK_SET) == offset &&
           dos_read(handle, out, size) == static_cast<int>(size);
}

bool write_at(int handle, int32_t offset, const void *data, unsigned size) {
    return dos_lseek(handle, offset, SEEK_SET) == offset &&
           dos_write(handle, data, size) == static_cast<int>(size);
}

// The byte offset of record `index`, or -1 when it lies beyond 32-bit offsets.
int32_t record_offset(int32_t index, int32_t size) {
    int64_t offset = static_cast<int64_t>(index) * size;
    return (index < 0 || offset > INT32_MAX - size) ? -1 : static_cast<int32_t>(offset);
}

// ------------------------------------------------------------ SMW.DAT

// True when record `index` of the open file still holds Shown's bytes.
bool still_shown(int handle, int32_t index, int32_t records, const ShortMsgRec *Shown) {
    ShortMsgRec now;
    int32_t offset = record_offset(index, kSSMSize);
    return index < records && offset >= 0 && read_at(handle, offset, &now, sizeof now) &&
           std::memcmp(&now, Shown, sizeof now) == 0;
}

uint8_t write_record(int handle, const ShortMsgRec *SSMrec, int32_t Location,
                     const ShortMsgRec *Shown, int32_t length) {
    int32_t records = length / kSSMSize;
    bool append = Location == -1;
    int32_t index = append ? records : Location;
    // Past the end the write would leave a gap no record fills.
    if (index > records) return Shown ? kChangedOnDisk : 0;
    if (Shown && !append && !still_shown(handle, index, records, Shown)) return kChangedOnDisk;
    int32_t offset = record_offset(index, kSSMSize);
    if (offset < 0) return 0;
    ShortMsgRec before;
    bool have_before = index < records && read_at(handle, offset, &before, sizeof before);
    if (write_at(handle, offset, SSMrec, sizeof *SSMrec)) return 1;
    // A write that failed part-way must not leave half a record behind.
    if (index == records)
        dos_truncate(handle, length);
    else if (have_before)
        write_at(handle, offset, &before, sizeof before);
    return 0;
}

// The two files of one pack.
struct Pack {
    int in;
    int out; // -1 when SMW.TVK is not open
    const std::string *OutFile;
};

uint8_t pack_failed(Pack &p, const char *why, ...) TIVOK_PRINTF(2, 3);
// Undoes a pack: SMW.TVK goes, SMW.DAT was never touched.
uint8_t pack_failed(Pack &p, const char *why, ...) {
    char line[256];
    va_list args;
    va_start(args, why);
    vsnprintf(line, sizeof line, why, args);
    va_end(args);
    if (p.out >= 0) dos_close(p.out);
    dos_unlink(p.OutFile->c_str());
    dos_close(p.in);
    Log("%s", line);
    return 0;
}

// SMW.TVK made afresh: whatever a crashed run left under the name is
// removed, and a link planted there is neither followed nor written
// through. The lock on SMW.DAT keeps a second packer out meanwhile.
int create_temp(const std::string &OutFile) {
    dos_unlink(OutFile.c_str());
    return dos_open(OutFile.c_str(), kDosWrite | kDosExcl, kShareCompat);
}

// The column of the progress line's first counter, after "Packing SSM file: ".
constexpr uint8_t kCountersCol = 21;

enum CopyResult { kCopied, kReadFailed, kWriteFailed };

// Copies the records that stay, drawing the progress line for each.
CopyResult copy_kept(Pack &p, int16_t UserNumber, int32_t SSMnumber, int32_t NumberSSM) {
    static RecordStream src;
    static RecordSink dst;
    stream_start(src, p.in);
    dst.handle = p.out;
    dst.used = 0;
    status_clear();
    for (int32_t InControl = 0; InControl <= NumberSSM; ++InControl) {
        // After the first line only the counters are drawn again: the words
        // before them stand unchanged, and the screen is the same as if the
        // whole line were drawn for every record, at a third of the cost.
        if (InControl == 0)
            print(3, 21,
                  "\x03jPacking SSM file\x03n: \x03m%03d \x03"
                  "eof \x03m%03d",
                  static_cast<int>(InControl), static_cast<int>(NumberSSM));
        else
            print(kCountersCol, 21,
                  "\x03m%03d \x03"
                  "eof \x03m%03d",
                  static_cast<int>(InControl), static_cast<int>(NumberSSM));
        ShortMsgRec rec;
        if (!stream_read(src, &rec, sizeof rec)) return kReadFailed;
        bool stays = SSMnumber == -1 ? rec.touser != static_cast<uint16_t>(UserNumber)
                                     : InControl != SSMnumber;
        if (stays && !sink_write(dst, &rec, sizeof rec)) return kWriteFailed;
    }
    return sink_flush(dst) ? kCopied : kWriteFailed;
}

// ------------------------------------------------------------ USER.LST

bool read_user(int handle, int32_t UserNumber, UserRec *rec) {
    int32_t offset = record_offset(UserNumber, kUserSize);
    return offset >= 0 && read_at(handle, offset, rec, sizeof *rec);
}

// The last user number of the open list (user numbers are 16-bit).
int32_t last_user(int handle) {
    int32_t length = dos_filelength(handle);
    int32_t last = length < 0 ? -1 : length / kUserSize - 1;
    return last > INT16_MAX ? INT16_MAX : last;
}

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
    static RecordStream users;
    stream_start(users, handle);
    if (NumberRecs < 1 || dos_lseek(handle, kUserSize, SEEK_SET) != kUserSize) return 0;
    int32_t chosen = 0;
    for (int32_t i = 1; i <= NumberRecs; ++i) {
        UserRec rec;
        if (!stream_read(users, &rec, sizeof rec)) break;
        char name[kNameChars + 1];
        size_t len = field_length(rec.name, kNameChars);
        std::memcpy(name, rec.name, len);
        name[len] = '\0';
        if (!std::strstr(name, Text)) continue;
        status_print("\x03"
                     "eDo you mean\x03o: \x03m%s\x03"
                     "e?",
                     name);
        int key = answer_key();
        if (key == 'Y')
            chosen = i;
        else if (key == 'Q')
            return -1;
    }
    return chosen;
}

// ------------------------------------------------------------ searches

// Shows a match in the browser's own fields and asks for it.
int ask_about_match(int32_t i, int32_t NumberRecs, const ShortMsgRec &rec) {
    draw_counters(i, NumberRecs);
    // An unreadable name leaves the recipient row blank; a free slot has none.
    std::string name = is_free_slot(rec) ? "" : GetUserName(static_cast<int16_t>(rec.touser));
    draw_ssm(rec, name.c_str());
    status_print("\x03nDo you want this SSM?");
    return answer_key();
}

constexpr int32_t kRanOut = -2;

// Offers each record that `matches` accepts: its index on Y, -1 on Q,
// kRanOut when the records ran out. SMW.DAT stays locked meanwhile.
template <typename Match> int32_t offer_matches(int handle, Match matches) {
    static RecordStream smw;
    stream_start(smw, handle);
    int32_t length = dos_filelength(handle);
    int32_t NumberRecs = length < 0 ? -1 : length / kSSMSize - 1;
    for (int32_t i = 0; i <= NumberRecs; ++i) {
        ShortMsgRec rec;
        if (!stream_read(smw, &rec, sizeof rec)) {
            Log("Unable to read %sSMW.DAT past SSM #%d.", syscfg.datadir, static_cast<int>(i));
            break;
        }
        if (!matches(rec)) continue;
        int key = ask_about_match(i, NumberRecs, rec);
        if (key == 'Y') return i;
        if (key == 'Q') return -1;
    }
    return kRanOut;
}

int open_smw_for_search() {
    std::string path = data_path("SMW.DAT");
    return dos_open(path.c_str(), kDosRead, kShareDenyRW);
}

} // namespace

// ------------------------------------------------------------ SMW.DAT

uint8_t WriteMessage(const ShortMsgRec *SSMrec, int32_t Location, const ShortMsgRec *Shown) {
    if (Location < -1) return 0;
    std::string FileName = data_path("SMW.DAT");
    int handle = dos_open(FileName.c_str(), kDosReadWrite | kDosCreate, kShareDenyRW);
    if (handle < 0) return 0;
    int32_t length = dos_filelength(handle);
    uint8_t result = length < 0 ? 0 : write_record(handle, SSMrec, Location, Shown, length);
    if (dos_close(handle) != 0 && result == 1) result = 0;
    return result;
}

uint8_t DeleteSSM(int16_t UserNumber, int32_t SSMnumber, const ShortMsgRec *Shown) {
    // With both selectors set no record would stay; with neither, none go.
    // With SSMnumber -1 the user selects, as a 16-bit value: -1 is then user
    // 65535, the recipient of an SSM no real user has, which the sysop may
    // still want gone. With both set, no one knows what was meant.
    if (UserNumber != -1 && SSMnumber != -1) {
        Log("Deleting SSMs needs one user or one SSM; nothing was deleted.");
        return 0;
    }
    std::string InFile = data_path("SMW.DAT");
    int in = dos_open(InFile.c_str(), kDosRead, kShareDenyRW);
    if (in < 0) {
        Log("Unable to open SSM data file for reading.");
        return 0;
    }
    if (OkDebug) Debug("%s (input) opened ok!", InFile.c_str());
    int32_t length = dos_filelength(in);
    if (length < 0) {
        dos_close(in);
        Log("Unable to read %s.", InFile.c_str());
        return 0;
    }
    int32_t NumberSSM = length / kSSMSize - 1;
    if (Shown && SSMnumber != -1) {
        if (!still_shown(in, SSMnumber, NumberSSM + 1, Shown) || dos_lseek(in, 0, SEEK_SET) != 0) {
            dos_close(in);
            return kChangedOnDisk;
        }
    }
    if (NumberSSM < 0) {
        dos_close(in);
        return 1;
    }

    std::string OutFile = data_path("SMW.TVK");
    Pack p = {in, create_temp(OutFile), &OutFile};
    if (p.out < 0) {
        dos_close(in);
        Log("Unable to open %s for writing.", OutFile.c_str());
        return 0;
    }
    if (OkDebug) Debug("%s (output, temp.) open ok!", OutFile.c_str());
    // The board must still be able to read the file that replaces SMW.DAT.
    if (dos_copy_mode(in, p.out) != 0)
        return pack_failed(p, "Unable to give %s the permissions of %s.", OutFile.c_str(),
                           InFile.c_str());
    CopyResult copied = copy_kept(p, UserNumber, SSMnumber, NumberSSM);
    if (copied == kReadFailed)
        return pack_failed(p, "Unable to read %s while packing it.", InFile.c_str());
    if (copied == kWriteFailed || dos_fsync(p.out) != 0)
        return pack_failed(p, "Unable to write %s.", OutFile.c_str());
    int out = p.out;
    p.out = -1;
    if (dos_close(out) != 0) return pack_failed(p, "Unable to write %s.", OutFile.c_str());
    // One step while SMW.DAT is still ours: no moment without an SMW.DAT,
    // and no other process writes between the copy and the swap.
    if (dos_rename(OutFile.c_str(), InFile.c_str()) != 0)
        return pack_failed(p, "Unable to replace %s with %s.", InFile.c_str(), OutFile.c_str());
    if (dos_sync_dir(InFile.c_str()) != 0 && OkDebug)
        Debug("The directory of %s could not be flushed.", InFile.c_str());
    dos_close(in);
    return 1;
}

// ------------------------------------------------------------ USER.LST

std::string GetUserName(int16_t UserNumber) {
    if (OkDebug) Debug("Reading user record #%d", UserNumber);
    std::string path = data_path("USER.LST");
    if (!FileExist(path.c_str())) {
        Log("Could not find %s", path.c_str());
        return "";
    }
    int handle = dos_open(path.c_str(), kDosRead, kShareDenyRW);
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
    std::string path = data_path("USER.LST");
    int handle = dos_open(path.c_str(), kDosRead, kShareDenyRW);
    if (handle < 0) return ReturnError("Unable to open USER.LST! (search user)");
    int32_t NumberRecs = last_user(handle);
    if (UserNumber == 0) {
        UserNumber = search_names(handle, Text, NumberRecs);
        if (UserNumber <= 0) {
            dos_close(handle);
            return UserNumber < 0 ? -1 : ReturnError("No user selected! (search user)");
        }
    }
    if (UserNumber > NumberRecs || UserNumber < 0) {
        dos_close(handle);
        return ReturnError("User number entered is out of range! (search user)");
    }
    UserRec rec;
    bool got = read_user(handle, UserNumber, &rec);
    dos_close(handle);
    if (!got) return ReturnError("Unable to read USER.LST! (search user)");
    if (rec.inact & kInactDeleted) return ReturnError("This user has been deleted! (search user)");
    return static_cast<int16_t>(UserNumber);
}

uint8_t MarkSSMWaiting(int Handle, int16_t UserNumber) {
    int handle = Handle;
    if (Handle < 0) {
        std::string path = data_path("USER.LST");
        handle = dos_open(path.c_str(), kDosReadWrite, kShareDenyRW);
        if (handle < 0) return 0;
    }
    // The caller's reading position is left where it was.
    int32_t was_at = Handle < 0 ? 0 : dos_lseek(handle, 0, SEEK_CUR);
    uint8_t done = 0;
    int32_t base = record_offset(UserNumber, kUserSize);
    uint8_t inact;
    uint32_t sysstatus;
    if (UserNumber >= 1 && base >= 0 && base <= dos_filelength(handle) - kUserSize &&
        read_at(handle, base + kInactOffset, &inact, sizeof inact) &&
        read_at(handle, base + kSysstatusOffset, &sysstatus, sizeof sysstatus) &&
        !(inact & kInactDeleted)) {
        if (sysstatus & kSysstatusSmw)
            done = 1;
        else {
            sysstatus |= kSysstatusSmw;
            done = write_at(handle, base + kSysstatusOffset, &sysstatus, sizeof sysstatus);
        }
    }
    if (Handle < 0) {
        if (dos_close(handle) != 0) done = 0;
    } else if (was_at >= 0) {
        dos_lseek(handle, was_at, SEEK_SET);
    }
    return done;
}

// ------------------------------------------------------------ searches

int32_t SearchText(const char *SearchText) {
    int handle = open_smw_for_search();
    if (handle < 0) return ReturnError("Unable to open SSM data file! (search text)");
    int32_t taken = offer_matches(handle, [SearchText](const ShortMsgRec &rec) {
        // Upper-cased letters only: colour escapes stay and split words.
        char text[kMessageChars + 1];
        size_t len = field_length(rec.message, kMessageChars);
        for (size_t k = 0; k < len; ++k) text[k] = upper_case(rec.message[k]);
        text[len] = '\0';
        return std::strstr(text, SearchText) != nullptr;
    });
    dos_close(handle);
    return taken == kRanOut ? ReturnError("No SSM selected! (search text)") : taken;
}

int32_t SearchUsers(const char *SearchText) {
    int16_t UserNumber = GetUserNumber(SearchText);
    if (UserNumber == -1) return -1;
    int handle = open_smw_for_search();
    if (handle < 0) return ReturnError("Unable to open SSM data file! (search text)");
    uint16_t wanted = static_cast<uint16_t>(UserNumber);
    int32_t taken =
        offer_matches(handle, [wanted](const ShortMsgRec &rec) { return rec.touser == wanted; });
    dos_close(handle);
    return taken == kRanOut ? -1 : taken;
}

int16_t ReturnError(const char *ErrorMessage) {
    Log("%s", ErrorMessage);
    status_print("\x03l%s  Press any key!", ErrorMessage);
    answer_key();
    return -1;
}

std::string ssm_text(const ShortMsgRec &rec) {
    return std::string(reinterpret_cast<const char *>(rec.message),
                       field_length(rec.message, kMessageChars));
}

std::string user_name(const UserRec &rec) {
    return std::string(reinterpret_cast<const char *>(rec.name),
                       field_length(rec.name, kNameChars));
}
