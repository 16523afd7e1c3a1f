// Following SMW.DAT for --list --follow: woken by the kernel when the data
// directory's SMW.DAT changes (a logoff cuts it by name, so the directory
// is watched, not the file), never by a timer; a look at the file after
// each change, under its lock for the copy alone; and the records whose
// bytes were not in the file at the look before handed on. Only the
// records' 64-bit hashes are kept from one look to the next, so a follow
// of days holds no more than the file's size asks.
#include "follow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "records.h"

namespace {

// The hashes of the copy's records, sorted, and (with `before`) the
// indices of those that are not among them: a record moved by a pack or a
// logoff's compaction keeps its bytes and is not new, nor is a second
// copy of a record that a logoff leaves past the end until it cuts the
// file. Free slots are never new. False at a read error.
bool hash_copy(int copy, int64_t count, std::vector<uint64_t> *hashes,
               const std::vector<uint64_t> *before, std::vector<int64_t> *fresh) {
    hashes->clear();
    hashes->reserve(static_cast<size_t>(count));
    RecordCursor records(copy, kSSMSize, count);
    for (int64_t i = 0; i < count; ++i) {
        const unsigned char *bytes = records.at(i);
        if (!bytes) return false;
        uint64_t h = hash_bytes(kHashStart, bytes, kSSMSize);
        hashes->push_back(h);
        if (!before || std::binary_search(before->begin(), before->end(), h)) continue;
        ShortMsgRec rec;
        std::memcpy(&rec, bytes, sizeof rec);
        if (!is_free_slot(rec)) fresh->push_back(i);
    }
    std::sort(hashes->begin(), hashes->end());
    return true;
}

// A call of the caller's that failed: a stop asked for meanwhile ends the
// follow as a stop.
FollowEnd call_failed() {
    return dos_stopping() ? FollowEnd::kStopped : FollowEnd::kFailed;
}

struct Watch {
    int fd;
    ~Watch() { dir_watch_close(fd); }
};

} // namespace

FollowEnd follow_smw(const std::string &smw_path, int copy, const FollowCalls &calls) {
    std::string found = dos_resolve(smw_path.c_str());
    size_t slash = found.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : found.substr(0, slash);
    std::string name = slash == std::string::npos ? found : found.substr(slash + 1);
    // Watched before the first look, so that no change after it is missed.
    Watch watch{dir_watch_open(dir.c_str())};
    if (watch.fd < 0) return FollowEnd::kNoWatch;
    sig_take(dir_watch_wake, nullptr);

    std::vector<uint64_t> before, now;
    std::vector<int64_t> fresh;
    int64_t count = calls.look(copy);
    if (count < 0) return call_failed();
    if (!calls.list(copy, count)) return call_failed();
    if (!hash_copy(copy, count, &before, nullptr, &fresh)) return FollowEnd::kNoRead;
    for (;;) {
        // A reader that went away is seen at once, not at the next line.
        int woke = dir_watch_wait(watch.fd, name.c_str(), fileno(stdout));
        if (woke == 0) return FollowEnd::kStopped;
        if (woke == 2) return FollowEnd::kGone;
        if (woke < 0) return FollowEnd::kNoWatch;
        count = calls.look(copy);
        if (count < 0) return call_failed();
        fresh.clear();
        if (!hash_copy(copy, count, &now, &before, &fresh)) return FollowEnd::kNoRead;
        if (!fresh.empty() && !calls.tell(copy, fresh)) return call_failed();
        before.swap(now);
    }
}
