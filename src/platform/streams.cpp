// The log's text streams: a file opened for appending, each entry written
// through with its line ends made CR LF, and a stream that failed once
// given up for the rest of the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_layer.h"
#include "platform/platform.h"

namespace {

std::vector<FILE *> open_streams;
std::set<FILE *> dead_streams; // a write failed: nothing more is sent

} // namespace

FILE *ts_open_append(const char *path) {
    std::string host = dos_resolve(path);
    // Only a regular file: a FIFO or a device at the log's name would
    // block the run or swallow what is written. The log's directory is
    // often the board's, which its group may write: another member's link
    // there would have the run append to a file of its own account's.
    int err = 0;
    int fd = dos::open_own_links(
        host, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, &err);
    if (fd < 0) {
        dos::fail(err);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *stream = fdopen(fd, "a");
    if (!stream) {
        close(fd);
        return nullptr;
    }
    open_streams.push_back(stream);
    return stream;
}

// A log that cannot take an entry (a full disk, a size limit) is given up
// for the rest of the run; the run itself goes on.
void ts_write_text(FILE *stream, const char *text) {
    if (dead_streams.count(stream)) return;
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    if (fwrite(out.data(), 1, out.size(), stream) != out.size() || fflush(stream) != 0)
        dead_streams.insert(stream);
}

void ts_flush_all() {
    fflush(nullptr);
}

void ts_close_all() {
    for (FILE *stream : open_streams) fclose(stream);
    open_streams.clear();
    dead_streams.clear();
}
