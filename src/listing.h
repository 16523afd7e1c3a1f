// How the board's records are written for a script: an SSM's ID and its
// delivery state, what a listing knows of a user, and one writer per
// format (lines, JSON, CSV) for every kind of row, into one buffer that
// goes out in big writes. --list, --follow, --dry-run and --users all
// write here.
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
// kOnLine is an SSM to a live user on line now, flagged or not: the node
// writes its own copy of the record back at logoff, which clears the flag,
// and a run after that sets it again.
enum SsmState {
    kWaiting,
    kNotFlagged,
    kOnLine,
    kDeletedUser,
    kNoSuchUserState,
    kFreeSlot,
    kRemote
};
// The state a --state value names (in any case, '_' or ' ' for '-'), or -1.
int state_named(const std::string &name);
// Every state's word, for the usage error: "waiting, ... or remote".
std::string state_words();

// What a listing needs of one user: the name, the two bits, and whether
// the user is on line now.
struct KnownUser {
    char name[sizeof(UserRec::name)];
    uint8_t size;
    uint8_t inact;
    bool waiting;
    bool on_line;
};
// The name and the bits; on_line is left as it is.
void know(const UserRec &u, KnownUser *known);
// Marks the users of `on_line` (as UsersOnLine gives them) among `users`,
// indexed by number; a number past them is passed over.
void know_on_line(const std::vector<int32_t> &on_line, std::vector<KnownUser> *users);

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
    if ((*user)->on_line) return kOnLine;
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
extern const RowKind kUserRow;    // a user with what a group tests and what waits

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

// What --users shows of one user beside the name and the bits.
struct UserFacts {
    KnownUser known;
    uint8_t sl;
    uint16_t ar;      // the AR flags, bit 0 for A
    int32_t laston;   // the last call as YYYYMMDD, 0 when it reads as no day
    uint32_t pending; // the SSMs of this system to the user
};
// One user of USER.LST.
void listing_user(ListOut *out, const ListStyle &style, int32_t number, const UserFacts &user,
                  bool first);
