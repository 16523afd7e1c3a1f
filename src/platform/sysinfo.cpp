// The clock, the free-memory figures and the standard descriptors, the
// same for every backend.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

long sys_clock_fixed = 0;

void sys_format_now(char *buf, size_t size, const char *format) {
    time_t now = sys_clock_fixed ? static_cast<time_t>(sys_clock_fixed) : time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The format is checked at every caller (the strftime attribute).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (strftime(buf, size, format, &local) == 0 && size) buf[0] = '\0';
#pragma GCC diagnostic pop
}

long sys_now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Linux has no far and near heaps: "far" is what the system could still
// give (MemAvailable), "near" what lies free inside this process's heap.
void sys_free_memory(long *far_kib, long *near_kib) {
    *far_kib = 0;
    if (FILE *meminfo = fopen("/proc/meminfo", "r")) {
        char line[128];
        while (fgets(line, sizeof line, meminfo)) {
            long kib;
            if (sscanf(line, "MemAvailable: %ld kB", &kib) == 1) {
                *far_kib = kib;
                break;
            }
        }
        fclose(meminfo);
    }
    struct mallinfo2 heap = mallinfo2();
    *near_kib = static_cast<long>(heap.fordblks / 1024);
}

void sys_guard_std_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, the lower ones being open.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}
