// The record primitives under misc and the pack: counting and reading
// SSMs and users, the check that a record is still the one shown, the
// fields' texts, and the shared working buffer with its one holder.
#include "records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// One byte short of the array, so a field filled to its end with no NUL still yields a bounded
// text, and its last byte is never shown.
constexpr int kMessageChars = sizeof(ShortMsgRec::message) - 1;
constexpr int kNameChars = sizeof(UserRec::name) - 1;

unsigned char scratch[ScratchBuffer::kBytes];
bool scratch_taken = false;

int32_t reach = kScreenUserReach;

} // namespace

ScratchBuffer::ScratchBuffer() : bytes_(scratch) {
    // Two passes in one buffer would read each other's records.
    if (scratch_taken) {
        std::fputs("tivok: the scratch buffer was taken twice\n", stderr);
        std::abort();
    }
    scratch_taken = true;
}

ScratchBuffer::~ScratchBuffer() {
    scratch_taken = false;
}

// The division drops a partial record at the end of a read: with 100-byte records, 250 bytes read
// count as 2.
int64_t read_records(int handle, int64_t first, int64_t count, int size, unsigned char *into) {
    int n = dos_pread(handle, into, static_cast<unsigned>(count * size), first * size);
    return n < 0 ? -1 : n / size;
}

// The window from_ to from_ + have_ is what the buffer holds. A miss refills it starting at i, so
// ascending calls cost one read per buffer, while a step back before from_ reads again. The
// pointer returned is good only until the next refill.
const unsigned char *RecordCursor::at(int64_t i) {
    if (i < from_ || i >= from_ + have_) {
        from_ = i;
        have_ = read_records(
            handle_, i, std::min(static_cast<int64_t>(ScratchBuffer::kBytes) / size_, end_ - i),
            size_, buffer_.bytes());
        if (have_ <= 0) {
            have_ = 0;
            return nullptr;
        }
    }
    return buffer_.bytes() + (i - from_) * size_;
}

// last_ is declared before records_ and so is set first, which the end computed from it needs. The
// + 1 turns the last number into an exclusive end.
UserCursor::UserCursor(int handle)
    : last_(last_user(handle)), records_(handle, kUserSize, int64_t{last_} + 1) {}

const UserRec *UserCursor::at(int32_t number) {
    if (number < 1 || number > last_) return nullptr;
    const unsigned char *bytes = records_.at(number);
    if (!bytes) {
        failed_ = true;
        return nullptr;
    }
    // The copy keeps the record whole when the buffer is refilled, but each step overwrites it: a
    // ListedUser's rec refers to this one object.
    std::memcpy(&rec_, bytes, sizeof rec_);
    return &rec_;
}

// The 0 returned for a failed read equals end(), so a loop stops there just as after the last
// user. after(0) reads user 1 to begin.
int32_t UserCursor::after(int32_t number) {
    return number < last_ && at(number + 1) ? number + 1 : 0;
}

int64_t ssm_count(int handle) {
    int64_t length = dos_filelength(handle);
    return length < 0 ? -1 : length / kSSMSize;
}

bool read_ssm(int handle, int64_t index, ShortMsgRec *rec) {
    return index >= 0 && dos_pread(handle, rec, sizeof *rec, index * kSSMSize) == kSSMSize;
}

bool read_user(int handle, int32_t UserNumber, UserRec *rec) {
    return UserNumber >= 0 && dos_pread(handle, rec, sizeof *rec,
                                        static_cast<int64_t>(UserNumber) * kUserSize) == kUserSize;
}

void set_user_reach(int32_t last) {
    reach = last;
}

int32_t user_reach() {
    return reach;
}

// Record 0 counts in the length but is no user, so 5 records give 4, and an empty file gives -1.
int32_t last_user_in_file(int handle) {
    int64_t length = dos_filelength(handle);
    int64_t last = length < 0 ? -1 : length / kUserSize - 1;
    return static_cast<int32_t>(std::min<int64_t>(last, INT32_MAX));
}

int32_t last_user(int handle) {
    return std::min(last_user_in_file(handle), reach);
}

// A failed read counts as changed, so a caller never acts on a record it could not compare.
bool still_shown(int handle, int64_t index, const ShortMsgRec *Shown) {
    ShortMsgRec now;
    return read_ssm(handle, index, &now) && std::memcmp(&now, Shown, sizeof now) == 0;
}

size_t field_length(const void *field, size_t chars) {
    const void *nul = std::memchr(field, 0, chars);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) -
                                     static_cast<const char *>(field))
               : chars;
}

std::string ssm_text(const ShortMsgRec &rec) {
    return std::string(reinterpret_cast<const char *>(rec.message),
                       field_length(rec.message, kMessageChars));
}

std::string user_name(const UserRec &rec) {
    return std::string(reinterpret_cast<const char *>(rec.name),
                       field_length(rec.name, kNameChars));
}

namespace {

// The result can be passed back in as h, so hashing data in pieces equals hashing it in one run.
template <typename Hash> Hash fnv1a(Hash h, Hash prime, const void *data, size_t size) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * prime;
    return h;
}

} // namespace

uint64_t hash_bytes(uint64_t h, const void *data, size_t size) {
    return fnv1a(h, kHashPrime, data, size);
}

uint32_t ssm_id_hash(const ShortMsgRec &rec) {
    return fnv1a<uint32_t>(2166136261u, 16777619u, &rec, sizeof rec);
}
