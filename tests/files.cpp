// The board's files as the tests read and make them.
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
// USER.LST is taken as UserRecs end to end from byte 0, so user n's sysstatus starts at n *
// sizeof(UserRec) plus this offset.
constexpr size_t kSysstatusAt = offsetof(UserRec, sysstatus);
constexpr size_t kSysstatusSize = sizeof(UserRec::sysstatus);
} // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/tivok-test-XXXXXX";
    // mkdtemp writes the real name over the X's, so the template has to be a writable array.
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    char cwd[4096];
    previous_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir");
}

TempDir::~TempDir() {
    // A destructor must not throw, so a failure here is only printed.
    if (chdir(previous_.c_str()) != 0) std::perror("chdir");
    // The chmod comes first because rm cannot empty a directory whose write permission a test took
    // away.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
}

// A file that cannot be opened reads as "", which read_ssms turns into no records and sysstatus_of
// into 0.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<ShortMsgRec> ssms_in(const std::string &bytes) {
    // The division drops a cut-off last record: two and a half records' bytes give two.
    std::vector<ShortMsgRec> out(bytes.size() / sizeof(ShortMsgRec));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(ShortMsgRec));
    return out;
}

std::vector<ShortMsgRec> read_ssms(const std::string &path) {
    return ssms_in(read_file(path));
}

std::string ssm_bytes(const std::vector<ShortMsgRec> &ssms) {
    return std::string(reinterpret_cast<const char *>(ssms.data()),
                       ssms.size() * sizeof(ShortMsgRec));
}

bool same(const ShortMsgRec &a, const ShortMsgRec &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same(const std::vector<ShortMsgRec> &a, const std::vector<ShortMsgRec> &b) {
    return ssm_bytes(a) == ssm_bytes(b);
}

bool in_sysstatus(size_t at) {
    size_t field = at % sizeof(UserRec);
    return field >= kSysstatusAt && field < kSysstatusAt + kSysstatusSize;
}

uint32_t sysstatus_in(const std::string &users, int n) {
    uint32_t v = 0;
    // User n counts only if records 0 to n are there whole, so user 0 needs one full record.
    if (n >= 0 && users.size() >= (static_cast<size_t>(n) + 1) * sizeof(UserRec))
        std::memcpy(&v, users.data() + static_cast<size_t>(n) * sizeof(UserRec) + kSysstatusAt,
                    sizeof v);
    return v;
}

uint32_t sysstatus_of(const std::string &path, int n) {
    return sysstatus_in(read_file(path), n);
}

std::string with_sysstatus(std::string users, int n, uint32_t sysstatus) {
    // User n's record must exist: replace throws std::out_of_range for a position past the end.
    users.replace(static_cast<size_t>(n) * sizeof(UserRec) + kSysstatusAt, kSysstatusSize,
                  reinterpret_cast<const char *>(&sysstatus), kSysstatusSize);
    return users;
}

void flag_recipients(const std::string &smw, const std::string &users) {
    std::string list = read_file(users);
    for (const ShortMsgRec &r : read_ssms(smw)) {
        size_t at = r.touser * sizeof(UserRec) + kSysstatusAt;
        // With 13 records, 0 to 12, an SSM to user 13 is passed over, as its field would lie past
        // the end.
        if (r.tosys != 0 || r.touser == 0 || at + kSysstatusSize > list.size()) continue;
        // The OR keeps the user's other bits, and a second SSM to the same user changes nothing
        // more.
        uint32_t v = sysstatus_in(list, r.touser) | kSysstatusSmw;
        std::memcpy(&list[at], &v, sizeof v);
    }
    write_file(users, list);
}
