// How the board's records are written for a script: an SSM's ID and its
// delivery state, what a listing knows of a user, and one writer per
// format (lines, JSON, CSV) for every kind of row, into one buffer that
// goes out in big writes. --list, --follow and --dry-run all write here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "request.h"
#include "tivok.h"

// ------------------------------------------------------------ IDs

// "<index>:<8 hex digits>" as --list prints it read back (the digits being
// ssm_id_hash of the record); false when it is not one.
bool parse_ssm_id(const std::string &id, int64_t *index, uint32_t *hash);
// True for an ID --delete can take: one as above, its index a record's.
bool ssm_id_valid(const std::string &id);

// ------------------------------------------------------------ states

// The delivery states, in the words the list prints and --state takes.
enum SsmState { kWaiting, kNotFlagged, kDeletedUser, kNoSuchUserState, kFreeSlot, kRemote };
// The state a --state value names (in any case, '_' or ' ' for '-'), or -1.
int state_named(const std::string &name);
// Every state's word, for the usage error: "waiting, ... or remote".
std::string state_words();

// What a listing needs of one user: the name and the two bits.
struct KnownUser {
    char name[sizeof(UserRec::name)];
    uint8_t size;
    uint8_t inact;
    bool waiting;
};
void know(const UserRec &u, KnownUser *known);

// The state of one SSM among `users` (indexed by number, 0 unused), with
// its recipient in *user where it has one there. Inline: the list asks it
// of every record.
inline SsmState state_of(const ShortMsgRec &rec, const std::vector<KnownUser> &users,
                         const KnownUser **user) {
    *user = nullptr;
    if (is_free_slot(rec)) return kFreeSlot;
    if (rec.tosys != 0) return kRemote;
    if (rec.touser < 1 || rec.touser >= users.size()) return kNoSuchUserState;
    *user = &users[rec.touser];
    if ((*user)->inact & kInactDeleted) return kDeletedUser;
    return (*user)->waiting ? kWaiting : kNotFlagged;
}

// ------------------------------------------------------------ output

// A listing's output: one buffer, with room for a whole row past kFull,
// taken out once that full.
class ListOut {
  public:
    static constexpr size_t kFull = 256 * 1024;
    static constexpr size_t kRoom = kFull + 4096; // a row is under 1 KiB

    bool full() const { return n_ >= kFull; }
    // What the buffer holds, which it then forgets.
    std::string_view take() {
        std::string_view out(buf_.data(), n_);
        n_ = 0;
        return out;
    }

    // The writers' own: the end of what is held, which they write past
    // and then grow the buffer over.
    char *at() { return buf_.data() + n_; }
    void grew(size_t by) { n_ += by; }
    void put(char c) { buf_[n_++] = c; }
    void put(std::string_view s) {
        std::memcpy(at(), s.data(), s.size());
        n_ += s.size();
    }
    void number(uint64_t v);

  private:
    std::string buf_ = std::string(kRoom, '\0');
    size_t n_ = 0;
};

// How one listing is written: its format, in the locale's characters, and
// for JSON one object a line (--follow's JSON lines) or one array.
struct ListStyle {
    ListFormat format;
    bool utf8;
    bool json_lines;
};

// The kinds of row, each a table of columns that every writer reads.
struct RowKind;
extern const RowKind kSsmRow;     // an SSM with its ID, recipient and state
extern const RowKind kReachedRow; // a user a send would reach

// What stands before a listing's first row (CSV's header line, JSON's
// bracket) and after its last (JSON's bracket); nothing for the lines,
// nor around JSON lines.
void listing_head(ListOut *out, const ListStyle &style, const RowKind &kind);
void listing_end(ListOut *out, const ListStyle &style, bool any_rows);

// One SSM of SMW.DAT at `index` in its delivery state, with its
// recipient's name where the state has one.
void listing_ssm(ListOut *out, const ListStyle &style, int64_t index, const ShortMsgRec &rec,
                 SsmState state, const KnownUser *user, bool first);
// One user a send would reach.
void listing_reached(ListOut *out, const ListStyle &style, int32_t number, const KnownUser &user,
                     bool first);
