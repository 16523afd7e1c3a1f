// Who is on line: the board's instance file read in one short look, and
// the users it names as on line at a node.
#include "online.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "board.h"
#include "ldbt.h"
#include "platform/platform.h"

namespace {

// More nodes than any board runs: a larger file is read this far only.
constexpr size_t kMaxNodes = 1024;

} // namespace

std::vector<int32_t> users_on_line_in(const unsigned char *bytes, size_t size) {
    std::vector<int32_t> users;
    size_t records = std::min(size / sizeof(InstanceRec), kMaxNodes);
    for (size_t i = 1; i < records; ++i) {
        InstanceRec rec;
        std::memcpy(&rec, bytes + i * sizeof rec, sizeof rec);
        // User numbers run from 1; 0 is a node waiting for a caller.
        if ((rec.flags & kInstanceOnLine) && rec.user > 0) users.push_back(rec.user);
    }
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    return users;
}

// The lock is the board's, but a node holds it only for one record's
// read or write: a moment's wait, never the sysop's. Held longer than
// that, the file says nothing this time.
std::vector<int32_t> UsersOnLine() {
    std::string path = board_path("INSTANCE.DAT");
    int handle = dos_open(path.c_str(), kDosRead, kShareDenyRW);
    if (handle < 0) {
        if (OkDebug && dos_errno != kDosENOENT)
            Debug("%s could not be read: %s", path.c_str(), dos_cause());
        return {};
    }
    std::vector<unsigned char> bytes(kMaxNodes * sizeof(InstanceRec));
    int got = dos_pread(handle, bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    dos_close(handle);
    if (got <= 0) return {};
    return users_on_line_in(bytes.data(), static_cast<size_t>(got));
}

bool is_on_line(const std::vector<int32_t> &on_line, int32_t user) {
    return std::binary_search(on_line.begin(), on_line.end(), user);
}
