// A run's own copies: an unnamed file under TMPDIR that no other process
// can open, and the copy of a board file into it, in the kernel where it
// can be.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos_layer.h"
#include "platform/platform.h"

int dos_open_temp() {
    const char *env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    // O_EXCL: the unnamed file can never be given a name afterwards.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = dir + "/tivok-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return dos::fail(errno);
        unlink(name.c_str());
    }
    dos::handle_opened(fd, dir + "/(a copy of this run's own)");
    return fd;
}

namespace {

// The copy's end: cut only when an earlier copy left more behind, since
// on ext4 cutting a file makes its last close wait for the journal.
int64_t cut_to(int to, int64_t length) {
    struct stat st;
    if (fstat(to, &st) != 0) return dos::fail(errno);
    if (st.st_size > length && dos_truncate(to, length) != 0) return -1;
    return length;
}

} // namespace

int64_t dos_copy(int from, int64_t at, int to, int64_t length) {
    if (dos::fault_due("read", from)) return dos::fail(dos::fault_err());
    dos::handle_written(to);
    int64_t done = 0;
    // In the kernel first: no bytes through this process, a shared extent
    // where the file system has them. Across file systems, or where the
    // call is missing, the rest goes in big reads.
    while (done < length) {
        loff_t in = at + done, out = done;
        ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(length - done), 0);
        if (n == 0) return cut_to(to, done); // the file ended first
        if (n > 0) {
            done += n;
        } else if (!dos::retry_after(errno)) {
            break;
        }
    }
    std::vector<char> buffer(done < length ? 1 << 20 : 0);
    while (done < length) {
        unsigned want = static_cast<unsigned>(std::min<int64_t>(length - done, 1 << 20));
        int got = dos::read_whole(from, buffer.data(), want, at + done, "read");
        if (got < 0) return -1;
        if (got == 0) break;
        int put = dos::write_whole(to, buffer.data(), static_cast<unsigned>(got), done, "write");
        if (put != got) return put < 0 ? -1 : dos::fail(ENOSPC);
        done += got;
    }
    return cut_to(to, done);
}
