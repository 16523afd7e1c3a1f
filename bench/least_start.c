/* The least start-up that does the work Tivok's does before its first
 * screen, the yardstick of bench/startup.sh: the terminal taken raw, the
 * log opened for appending and its opening line written, CONFIG.DAT read
 * for the data directory, the first SSM and the file's length read from
 * SMW.DAT and the recipient's name from USER.LST, each under its lock, and
 * the main screen written in one write. The screen's frame is Tivok's own,
 * saved from a run of it with its message and name rows left blank
 * (least_start FRAME); this fills those two rows from the files. It then
 * waits for a key, as Tivok does, and puts the terminal back. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kConfigSize = 5660, kDataDir = 204, kDirSize = 81, kSsmSize = 85, kUserSize = 1024 };

/* The whole of a board file opened under its lock, from `at`: the bytes
 * read, or -1; the file's length in *size when asked. */
static ssize_t read_locked(const char *path, void *buf, size_t count, off_t at, off_t *size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    ssize_t n = -1;
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0) {
        if (size) *size = st.st_size;
        n = pread(fd, buf, count, at);
    }
    close(fd);
    return n;
}

/* The message without WWIV's colour codes (^C and a letter or digit,
 * |#n, |nn). */
static size_t plain_text(const unsigned char *m, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < 80 && m[i];) {
        if (m[i] == 3)
            i += i + 1 < 80 && m[i + 1] ? 2 : 1;
        else if (m[i] == '|' && i + 2 < 80 &&
                 (m[i + 1] == '#' || (m[i + 1] >= '0' && m[i + 1] <= '9')) && m[i + 2] >= '0' &&
                 m[i + 2] <= '9')
            i += 3;
        else
            out[n++] = (char)m[i++];
    }
    return n;
}

int main(int argc, char **argv) {
    static char screen[1 << 16];
    struct termios saved, raw;
    tcgetattr(0, &saved);
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);

    int log = open("TIVOK.LOG", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    char line[96];
    time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    size_t ln = strftime(line, sizeof line,
                         "\r\n\r\n[least start-up log opened: %B %d, %Y at %H:%M.%S]\r\n", &local);
    if (log < 0 || write(log, line, ln) != (ssize_t)ln) return 1;

    char config[kConfigSize];
    if (read_locked("CONFIG.DAT", config, sizeof config, 0, NULL) != kConfigSize) return 1;
    char dir[kDirSize + 1];
    memcpy(dir, config + kDataDir, kDirSize);
    dir[kDirSize] = 0;
    size_t dn = strlen(dir);
    for (size_t i = 0; i < dn; ++i)
        if (dir[i] == '\\') dir[i] = '/';
    if (dn && dir[dn - 1] != '/') dir[dn++] = '/', dir[dn] = 0;

    char path[kDirSize + 16];
    unsigned char ssm[kSsmSize] = {0};
    off_t smw_size = 0;
    snprintf(path, sizeof path, "%sSMW.DAT", dir);
    if (read_locked(path, ssm, sizeof ssm, 0, &smw_size) != kSsmSize) return 1;
    unsigned touser = ssm[83] | ssm[84] << 8;
    char user[kUserSize] = {0};
    snprintf(path, sizeof path, "%sUSER.LST", dir);
    if (read_locked(path, user, sizeof user, (off_t)touser * kUserSize, NULL) != kUserSize)
        return 1;

    /* The screen in one write: cleared, the frame, then what the files
     * gave: the last index, the message and the name, in Tivok's colours
     * for a 256-colour terminal. */
    memcpy(screen, "\x1b[H\x1b[2J", 7);
    int fd = open(argc > 1 ? argv[1] : "frame", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : read(fd, screen + 7, sizeof screen / 2);
    if (n < 0) return 1;
    close(fd);
    n += 7;
    char text[81];
    size_t tn = plain_text(ssm, text);
    size_t un = strnlen(user, 30);
    long long last = smw_size / kSsmSize - 1;
    int wide = last > 999; /* the counter then ends at column 49 */
    int from = wide ? 50 - (9 + 3 + 4 + snprintf(NULL, 0, "%03lld", last)) : 31;
    n += snprintf(screen + n, sizeof screen - (size_t)n,
                  "\x1b[7;%dH\x1b[38;5;87mMessage: \x1b[38;5;231m000 \x1b[38;5;87mof "
                  "\x1b[38;5;231m%03lld\x1b[9;%zuH\x1b[38;5;248m%.*s\x1b[13;%zuH\x1b[38;5;231m%.*s",
                  from, last, (80 - tn) / 2, (int)tn, text, (80 - un) / 2, (int)un, user);
    if (write(1, screen, (size_t)n) != n) return 1;

    char key;
    if (read(0, &key, 1) < 0) return 1;
    tcsetattr(0, TCSANOW, &saved);
    close(log);
    return 0;
}
