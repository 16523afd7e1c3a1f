// Packing SMW.DAT in place through the journal SMW.TVK, and finishing the
// pack a killed run left in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records.h"
#include "tivok.h"

// A record a pack removes by its index, and the bytes it must still hold.
struct ShownAt {
    int64_t index;
    ShortMsgRec rec;
};

// Which records a pack removes: the one at `index`, the `listed` ones of
// `list`, every one to `user` (a 16-bit value), or the free slots.
struct PackSelector {
    int64_t index; // -1: not by index
    uint16_t user;
    bool free_slots;
    // By index -1: ascending indexes without repeats, each checked.
    const ShownAt *list = nullptr;
    size_t listed = 0;
    // With `user`: only those for this system (tosys 0), not another's
    // user who has the same number.
    bool local_only = false;
    // When given: how many records a pack that was done removed.
    int64_t *removed = nullptr;
};

// Removes the records `sel` selects, SMW.DAT locked for the whole of it
// and a journal a killed run left finished first; the progress goes to the
// file hooks. Failed: SMW.DAT as it was, or, when only the rewrite failed,
// the journal kept for the next run. With Shown, record sel.index must
// still hold Shown's bytes, and each record of sel.list its own, else
// nothing changes (kChangedOnDisk).
WriteResult pack_smw(const PackSelector &sel, const ShortMsgRec *Shown);
// Finishes the pack a killed run left in SMW.TVK (or drops a journal that
// was never complete, SMW.DAT being untouched then), keeping what nodes
// wrote since. True when SMW.DAT is in order. A journal that cannot be
// read or trusted is left as it is: false, with the reason (naming the
// journal and what to do) in *refusal.
bool finish_left_pack(std::string *refusal);
// True for a placeholder that a pack puts over SMW.DAT's old end while it
// works (a tombstone, whatever its journal's nonce): no one's SSM.
bool is_pack_tombstone(const ShortMsgRec &rec);
// Why SMW.TVK stops every change to SMW.DAT (it is there but cannot be
// read), or empty: the quick test before a write of one record.
std::string journal_refusal();
