// The records of SMW.DAT and USER.LST as the file layer reads them: counted,
// read one at a time or a buffer at a time, the pass over the users, their
// texts taken safely, and the one working buffer that sequential passes
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tivok.h"

// What a change to SMW.DAT came to: written, not written (the cause is in
// the log), or not written because the caller's record is no longer the
// one at its index.
enum class WriteResult { kDone, kFailed, kChangedOnDisk };

// Whole SSM records in the open file, or -1.
int64_t ssm_count(int handle);
// Record `index` of SMW.DAT, or user UserNumber of USER.LST, read whole.
bool read_ssm(int handle, int64_t index, ShortMsgRec *rec);
bool read_user(int handle, int32_t UserNumber, UserRec *rec);
// The highest user number a run reaches: the full screen's user numbers
// are 16-bit signed, while a script reaches every number touser can hold.
// A run's start sets it (the full screen's until then).
constexpr int32_t kScreenUserReach = INT16_MAX;
constexpr int32_t kScriptUserReach = UINT16_MAX;
void set_user_reach(int32_t last);
int32_t user_reach();
// The last user number of the open list, at most the run's reach; and as
// far as the list goes (-1 when its length cannot be had).
int32_t last_user(int handle);
int32_t last_user_in_file(int handle);
// True when record `index` of the open file still holds Shown's bytes.
bool still_shown(int handle, int64_t index, const ShortMsgRec *Shown);

// Text of a fixed field up to its NUL, at most `chars` characters.
size_t field_length(const void *field, size_t chars);
// A record's text and a user's name read safely: up to the NUL, and never
// past the field (80 and 30 characters at most).
std::string ssm_text(const ShortMsgRec &rec);
std::string user_name(const UserRec &rec);

// The one working buffer of the sequential passes (the searches, the name
// look-ups, the pack and its journal): a system call per 256 KiB, not per
// record. A pass holds it while it lives; a second holder at the same
// time is a fault of the program, which stops with a message.
class ScratchBuffer {
  public:
    static constexpr size_t kBytes = 256 * 1024;
    static constexpr int64_t kSSMs = kBytes / kSSMSize;

    ScratchBuffer();
    ~ScratchBuffer();
    ScratchBuffer(const ScratchBuffer &) = delete;
    ScratchBuffer &operator=(const ScratchBuffer &) = delete;
    unsigned char *bytes() const { return bytes_; }

  private:
    unsigned char *bytes_;
};

// Up to `count` records of `size` bytes from record `first` into `into`
// (at most ScratchBuffer::kBytes): the number read (0 at the end), or -1
// on a read error.
int64_t read_records(int handle, int64_t first, int64_t count, int size, unsigned char *into);

// Records read in order, a buffer at a time, through the scratch buffer it
// holds while it lives.
class RecordCursor {
  public:
    // Records of `size` bytes, up to (not including) record `end`.
    RecordCursor(int handle, int size, int64_t end) : handle_(handle), size_(size), end_(end) {}
    // Record i, or null at a read error or the end of the file.
    const unsigned char *at(int64_t i);

  private:
    ScratchBuffer buffer_;
    int handle_;
    int size_;
    int64_t end_;
    int64_t from_ = 0, have_ = 0;
};

// One user as a pass over USER.LST gives it.
struct ListedUser {
    int32_t number;
    const UserRec &rec;
};

// The users of the open USER.LST in ascending order, from user 1 to the
// last, a buffer at a time through a RecordCursor (so the scratch buffer is
// held while it lives). A pass ends after the last user, or early at a
// record that cannot be read, which failed() then tells:
//     UserCursor users(handle);
//     for (auto [number, rec] : users) ...
//     if (users.failed()) ...
class UserCursor {
  public:
    explicit UserCursor(int handle);
    // The last user number as the list stood when the cursor was made.
    int32_t last() const { return last_; }
    // User `number`, for a pass that picks its users in ascending order:
    // null outside 1 to last(), or when the record cannot be read.
    const UserRec *at(int32_t number);
    // A record of the list could not be read.
    bool failed() const { return failed_; }

    class iterator {
      public:
        iterator(UserCursor *users, int32_t number) : users_(users), number_(number) {}
        ListedUser operator*() const { return {number_, users_->rec_}; }
        iterator &operator++() {
            number_ = users_->after(number_);
            return *this;
        }
        bool operator==(const iterator &other) const { return number_ == other.number_; }

      private:
        UserCursor *users_;
        int32_t number_; // 0 past the end: user 0 is no user
    };
    iterator begin() { return {this, after(0)}; }
    iterator end() { return {this, 0}; }

  private:
    // The user read after user `number`, or 0 at the end of the pass.
    int32_t after(int32_t number);

    int32_t last_;
    RecordCursor records_;
    UserRec rec_;
    bool failed_ = false;
};

// FNV-1a, the one hash of the board's bytes. In 64 bits from kHashStart,
// one run of bytes after another: a follow's records and the journal's sum.
constexpr uint64_t kHashStart = 14695981039346656037ULL;
constexpr uint64_t kHashPrime = 1099511628211ULL;
uint64_t hash_bytes(uint64_t h, const void *data, size_t size);
// In 32 bits over one SSM: what its ID carries ("12:0a1b2c3d"), which a
// script keeps between runs, so it never changes.
uint32_t ssm_id_hash(const ShortMsgRec &rec);
