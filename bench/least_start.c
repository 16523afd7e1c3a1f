/* The least start-up that does the work Tivok's does before its first
 * screen, the yardstick of bench/startup.sh: the terminal taken raw, its
 * colours and the locale's characters learnt, the log opened for
 * appending and its opening line written, CONFIG.DAT read for the data
 * directory, the check that every SSM pending has its user's waiting bit,
 * the first SSM and the file's length read from
 * SMW.DAT and the recipient's name from USER.LST, each under its lock, and
 * the main screen written in one write. The screen's frame is Tivok's own,
 * saved from a run of it with its message and name rows left blank
 * (least_start FRAME); this fills those two rows from the files. It then
 * waits for a key, as Tivok does, and puts the terminal back. */
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kConfigSize = 5660, kDataDir = 204, kDirSize = 81, kSsmSize = 85, kUserSize = 1024 };
enum { kInact = 576, kSysstatus = 800, kDeleted = 0x01, kWaiting = 0x20 };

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

static unsigned char pending[65536];
static volatile int amiss; /* what a start would repair: counted, never written here */
static long scanned;

static void note_pending(const unsigned char *r) {
    if (r[81] == 0 && r[82] == 0 && (r[83] | r[84])) pending[r[83] | r[84] << 8] = 1;
}

static void check_user(const unsigned char *r) {
    long number = scanned++;
    unsigned status;
    memcpy(&status, r + kSysstatus, sizeof status);
    if (number > 0 && number < 65536)
        amiss = amiss + (pending[number] && !(r[kInact] & kDeleted) && !(status & kWaiting));
}

/* Every record of a board file under its lock, a buffer at a time: the
 * records, or -1. */
static long scan_locked(const char *path, size_t size, void (*each)(const unsigned char *)) {
    static unsigned char buf[1 << 16];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long records = -1;
    struct stat st;
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0) {
        size_t per = sizeof buf / size * size;
        records = 0;
        for (off_t at = 0;; at += (off_t)per) {
            ssize_t n = pread(fd, buf, per, at);
            if (n < 0) records = -1;
            if (n <= 0) break;
            for (ssize_t i = 0; i + (ssize_t)size <= n; i += (ssize_t)size)
                each(buf + i), ++records;
        }
    }
    close(fd);
    return records;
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

    /* What any program must learn to draw in the terminal it is in: the
     * colours its terminfo entry names and the locale's characters. The
     * screen below is written for what Tivok found in the same terminal. */
    int err = 0;
    int colors = 0;
    if (setupterm(NULL, 1, &err) == 0) {
        colors = tigetnum("colors");
        del_curterm(cur_term);
    }
    setlocale(LC_CTYPE, "");
    int utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, "C");
    if (colors < 256 || !utf8) return 1; /* the frame is for such a terminal */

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
    /* The check a start makes that every SSM pending has its user's
     * waiting bit: SMW.DAT whole under its lock, the instance file, then
     * USER.LST whole under its lock (on a board where nothing is amiss,
     * nothing is written). */
    snprintf(path, sizeof path, "%sSMW.DAT", dir);
    if (scan_locked(path, kSsmSize, note_pending) < 0) return 1;
    snprintf(path, sizeof path, "%sINSTANCE.DAT", dir);
    char instance[100 * 64];
    if (read_locked(path, instance, sizeof instance, 0, NULL) < 0) { /* nobody on line */
    }
    snprintf(path, sizeof path, "%sUSER.LST", dir);
    if (scan_locked(path, kUserSize, check_user) < 0) return 1;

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
