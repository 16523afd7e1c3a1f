// --list over 32,768 SSMs and 10,000 users in its three formats, run in
// this process, beside a least-work loop that writes the same bytes: both
// files read in big reads, the names held in an array, each line built
// into one buffer from tables and written in big chunks. Each to /dev/null
// (which, like a file, never keeps a writer waiting: the list goes out
// straight from SMW.DAT) and to a pipe that a thread reads as fast as it
// can (where the list writes only what the pipe takes at once while it
// holds SMW.DAT, and copies the rest if its reader falls behind). Then the peak
// memory of the real program's --list at 32,768 and 131,072 SSMs, which
// must not grow with the records (GNU time measures it; -1 without it).
// Boards are made under $TMPDIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_util.h"
#include "commands.h"
#include "platform/term_codec.h"
#include "request.h"

namespace {

constexpr int kRecords = 32768;
constexpr int kUsers = 10000;

// Recipients over more numbers than there are users, a free slot now and
// then, and some SSMs for other systems: every state of the list.
std::vector<ShortMsgRec> list_ssms(int count) {
    std::vector<ShortMsgRec> ssms = many_ssms(count, 1);
    for (int i = 0; i < count; ++i) {
        ShortMsgRec &r = ssms[static_cast<size_t>(i)];
        r.touser = static_cast<uint16_t>(1 + (i * 7919) % (kUsers + 500));
        if (i % 16 == 5) r.touser = 0;
        if (i % 50 == 7) r.tosys = 3;
        if (i % 10 == 3) std::memcpy(r.message + 20, "|#2, \"pipes\" |12", 16);
    }
    return ssms;
}

struct ListBoard {
    std::string dir;
    ListBoard() {
        std::string tmpl = bench_dir_template("tivok-list");
        dir = mkdtemp(tmpl.data());
        if (chdir(dir.c_str()) != 0) std::abort();
        mkdir("DATA", 0755);
        write_config("CONFIG.DAT", "DATA/", "Orvane");
        std::vector<UserRec> users = {make_user("")};
        for (int u = 1; u <= kUsers; ++u) {
            users.push_back(
                make_user(("USER \xE1 NUMBER " + std::to_string(u)).c_str(), u % 9 == 0));
            if (u % 3 == 0) users.back().sysstatus |= kSysstatusSmw;
        }
        write_users("DATA/USER.LST", users);
        write_ssms("DATA/SMW.DAT", list_ssms(kRecords));
    }
    ~ListBoard() {
        if (chdir("/") != 0) std::perror("chdir");
        if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::perror("rm");
    }
};

ListBoard &board() {
    static ListBoard b;
    return b;
}

// ------------------------------------------------------------ the yardstick

struct Glyphs {
    char utf8[256][4];
    uint8_t size[256];
    uint32_t code[256];
};

Glyphs make_glyphs() {
    Glyphs g{};
    for (int c = 0; c < 256; ++c) {
        const char *u = cp437_utf8(static_cast<uint8_t>(c));
        g.size[c] = static_cast<uint8_t>(std::strlen(u));
        std::memcpy(g.utf8[c], u, g.size[c]);
        g.code[c] = cp437_unicode(static_cast<uint8_t>(c));
    }
    return g;
}

const Glyphs kGlyphs = make_glyphs();
const char *const kStates[] = {"waiting",      "not-flagged", "deleted-user",
                               "no-such-user", "free-slot",   "remote"};

struct Name {
    char text[31];
    uint8_t size, inact;
    bool waiting;
};

struct Out {
    char *buf;
    size_t n;
    void put(char c) { buf[n++] = c; }
    void put(const char *s, size_t size) {
        std::memcpy(buf + n, s, size);
        n += size;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    void number(unsigned long v) {
        char d[24];
        int k = 24;
        do d[--k] = static_cast<char>('0' + v % 10);
        while (v /= 10);
        put(d + k, static_cast<size_t>(24 - k));
    }
    void glyphs(const char *s, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            put(kGlyphs.utf8[c], kGlyphs.size[c]);
        }
    }
    void json(const char *s, size_t size) {
        put('"');
        for (size_t i = 0; i < size; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\') put('\\');
            put(kGlyphs.utf8[c], kGlyphs.size[c]);
        }
        put('"');
    }
    void csv(const char *s, size_t size) {
        if (!std::memchr(s, ',', size) && !std::memchr(s, '"', size)) return glyphs(s, size);
        put('"');
        for (size_t i = 0; i < size; ++i) {
            if (s[i] == '"') put('"');
            glyphs(s + i, 1);
        }
        put('"');
    }
    void base64(const unsigned char *p, size_t size) {
        static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < size; i += 3) {
            uint32_t v =
                p[i] << 16 | (i + 1 < size ? p[i + 1] << 8 : 0) | (i + 2 < size ? p[i + 2] : 0);
            put(k[v >> 18 & 63]);
            put(k[v >> 12 & 63]);
            put(i + 1 < size ? k[v >> 6 & 63] : '=');
            put(i + 2 < size ? k[v & 63] : '=');
        }
    }
};

// Each format's line: what stands before each field (id, index, tosys,
// touser, name, state, text, raw; none where the format leaves the field
// out), what ends it, and how a string is written.
struct Row {
    const char *before[8];
    const char *after;
    void (Out::*quote)(const char *, size_t);
};
constexpr Row kRows[] = {
    {{"", nullptr, nullptr, "\t", "\t", "\t", "\t", nullptr}, "\n", &Out::glyphs},
    {{"{\"id\": \"", "\", \"index\": ", ", \"tosys\": ", ", \"touser\": ", ", \"name\": ",
      ", \"state\": \"", "\", \"text\": ", ", \"raw\": \""},
     "\"}",
     &Out::json},
    {{"", ",", ",", ",", ",", ",", ",", ","}, "\n", &Out::csv},
};

// The text without WWIV's colour codes.
size_t strip(const unsigned char *m, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < 80 && m[i];) {
        if (m[i] == 3) {
            i += i + 1 < 80 && m[i + 1] ? 2 : 1;
        } else if (m[i] == '|' && i + 2 < 80 && m[i + 1] == '#' && m[i + 2] >= '0' &&
                   m[i + 2] <= '9') {
            i += 3;
        } else if (m[i] == '|' && i + 2 < 80 && m[i + 1] >= '0' && m[i + 1] <= '9' &&
                   m[i + 2] >= '0' && m[i + 2] <= '9' &&
                   (m[i + 1] - '0') * 10 + m[i + 2] - '0' <= 23) {
            i += 3;
        } else {
            out[n++] = static_cast<char>(m[i++]);
        }
    }
    return n;
}

// The least work of --list in a UTF-8 locale, to fd; a function for each
// format, so that its row is fixed where it is built.
template <ListFormat format> void least_list_as(int fd) {
    int users = open("DATA/USER.LST", O_RDONLY);
    struct stat st;
    fstat(users, &st);
    size_t count = static_cast<size_t>(st.st_size / 1024);
    std::vector<Name> names(count);
    static UserRec ubuf[256];
    for (size_t first = 1; first < count; first += 256) {
        size_t n = std::min<size_t>(256, count - first);
        if (pread(users, ubuf, n * 1024, static_cast<off_t>(first * 1024)) < 0) std::abort();
        for (size_t k = 0; k < n; ++k) {
            Name &nm = names[first + k];
            const void *nul = std::memchr(ubuf[k].name, 0, 30);
            nm.size = static_cast<uint8_t>(
                nul ? static_cast<const unsigned char *>(nul) - ubuf[k].name : 30);
            std::memcpy(nm.text, ubuf[k].name, nm.size);
            nm.inact = ubuf[k].inact;
            nm.waiting = ubuf[k].sysstatus & kSysstatusSmw;
        }
    }
    close(users);
    int smw = open("DATA/SMW.DAT", O_RDONLY);
    static ShortMsgRec rbuf[3072];
    static char obuf[256 * 1024 + 4096];
    Out o{obuf, 0};
    if (format == kListCsv) o.put("id,index,tosys,touser,name,state,text,raw\n");
    if (format == kListJson) o.put('[');
    long index = 0, shown = 0;
    ssize_t got;
    while ((got = read(smw, rbuf, sizeof rbuf)) > 0) {
        for (ssize_t k = 0; k < got / 85; ++k, ++index) {
            const ShortMsgRec &r = rbuf[k];
            const Name *u = nullptr;
            int state = 4;
            if (r.tosys == 0 && r.touser == 0)
                state = 4;
            else if (r.tosys)
                state = 5;
            else if (r.touser < 1 || r.touser >= count)
                state = 3;
            else
                u = &names[r.touser], state = u->inact & 1 ? 2 : u->waiting ? 0 : 1;
            const unsigned char *p = reinterpret_cast<const unsigned char *>(&r);
            uint32_t h = 2166136261u;
            for (int i = 0; i < 85; ++i) h = (h ^ p[i]) * 16777619u;
            char id[32];
            Out ido{id, 0};
            ido.number(static_cast<unsigned long>(index));
            ido.put(':');
            for (int bit = 28; bit >= 0; bit -= 4) ido.put("0123456789abcdef"[h >> bit & 15]);
            size_t idn = ido.n;
            char text[81];
            size_t tn = strip(reinterpret_cast<const unsigned char *>(r.message), text);
            const char *name = u ? u->text : "";
            size_t nn = u ? u->size : 0;
            constexpr const Row &row = kRows[format];
            if (format == kListJson) o.put(shown ? ",\n  " : "\n  ");
            o.put(row.before[0]);
            o.put(id, idn);
            if (row.before[1]) {
                o.put(row.before[1]);
                o.number(static_cast<unsigned long>(index));
                o.put(row.before[2]);
                o.number(r.tosys);
            }
            o.put(row.before[3]);
            o.number(r.touser);
            o.put(row.before[4]);
            (o.*row.quote)(name, nn);
            o.put(row.before[5]);
            o.put(kStates[state]);
            o.put(row.before[6]);
            (o.*row.quote)(text, tn);
            if (row.before[7]) {
                o.put(row.before[7]);
                o.base64(reinterpret_cast<const unsigned char *>(r.message), 81);
            }
            o.put(row.after);
            ++shown;
            if (o.n >= 256 * 1024) {
                if (write(fd, o.buf, o.n) < 0) std::abort();
                o.n = 0;
            }
        }
    }
    close(smw);
    if (format == kListJson) o.put(shown ? "\n]\n" : "]\n");
    if (write(fd, o.buf, o.n) < 0) std::abort();
}

// ------------------------------------------------------------ the runs

const char *const kFormatArgs[] = {nullptr, "--json", "--csv"};

void least_list(int fd, ListFormat format) {
    switch (format) {
    case kListLines: return least_list_as<kListLines>(fd);
    case kListJson: return least_list_as<kListJson>(fd);
    case kListCsv: return least_list_as<kListCsv>(fd);
    }
}

// Tivok's --list in this process, its output to fd.
void tivok_list(int fd, ListFormat format) {
    std::fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    char prog[] = "tivok", list[] = "--list";
    char fmt[16] = "";
    if (kFormatArgs[format]) std::snprintf(fmt, sizeof fmt, "%s", kFormatArgs[format]);
    char *argv[] = {prog, list, kFormatArgs[format] ? fmt : nullptr, nullptr};
    int argc = kFormatArgs[format] ? 3 : 2;
    if (run_command_line(argc, argv) != 0) std::abort();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

int null_fd() {
    static int fd = open("/dev/null", O_WRONLY);
    return fd;
}

// The write end of a pipe whose reader, a thread of its own, takes all
// that comes in big reads until the end of the run.
int pipe_fd() {
    static int fd = [] {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) std::abort();
        std::thread([in = p[0]] {
            static char buf[1 << 16];
            while (read(in, buf, sizeof buf) > 0) {
            }
        }).detach();
        return p[1];
    }();
    return fd;
}

// Seconds on the clock: the wall clock, or the writing thread's own CPU
// time. Into a pipe the wall clock is the reader's pace, which the
// machine's other work moves by more than the writers differ; the CPU
// time is the writer's work, the copy's in the kernel included.
double now_on(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Each iteration runs both, one after the other, so that both meet the
// same load of the machine: other work moves single runs by more than the
// two differ. The ratio is of the sums; the time shown is Tivok's.
void BM_ListPaired(benchmark::State &state) {
    board();
    ListFormat format = static_cast<ListFormat>(state.range(0));
    bool pipe = state.range(1) != 0;
    int fd = pipe ? pipe_fd() : null_fd();
    clockid_t clock = pipe ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC;
    double tivok = 0, least = 0;
    for (auto _ : state) {
        double t = now_on(clock);
        tivok_list(fd, format);
        double m = now_on(clock);
        least_list(fd, format);
        double e = now_on(clock);
        tivok += m - t;
        least += e - m;
        state.SetIterationTime(m - t);
    }
    state.counters["ratio"] = least > 0 ? tivok / least : 0;
}
BENCHMARK(BM_ListPaired)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"format", "pipe"})
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

std::string slurp(const char *path) {
    std::string out;
    FILE *f = std::fopen(path, "rb");
    char buf[65536];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (f) std::fclose(f);
    return out;
}

// Both write the same bytes, or the ratios mean nothing.
bool same_bytes(ListFormat format) {
    board();
    int a = open("tivok.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int b = open("least.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    tivok_list(a, format);
    least_list(b, format);
    close(a);
    close(b);
    return slurp("tivok.out") == slurp("least.out");
}

// The peak memory (KiB) of the real program's --list on a board of
// `records` SSMs, its output thrown away. GNU time starts it from a small
// process: a child of this one would count this one's memory from before
// its exec.
long peak_kib(int records) {
    board();
    write_ssms("DATA/SMW.DAT", list_ssms(records));
    unlink("peak.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        execl("/usr/bin/time", "time", "-f", "%M", "-o", "peak.txt", TIVOK_BINARY, "--list",
              "--json", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    write_ssms("DATA/SMW.DAT", list_ssms(kRecords));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atol(slurp("peak.txt").c_str());
}

} // namespace

int main(int argc, char **argv) {
    setenv("LC_ALL", "C.UTF-8", 1);
    const char *names[] = {"text", "JSON", "CSV"};
    for (int f = 0; f < 3; ++f)
        if (!same_bytes(static_cast<ListFormat>(f)))
            std::printf("--list %s: Tivok and the yardstick differ; the ratio is void\n", names[f]);
    PairedReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    for (int pipe = 0; pipe < 2; ++pipe)
        for (int f = 0; f < 3; ++f)
            reporter.print_paired("BM_ListPaired/format:" + std::to_string(f) +
                                      "/pipe:" + std::to_string(pipe),
                                  std::string("--list ") + names[f] + " into " +
                                      (pipe ? "a pipe" : "/dev/null") + " / its least-work loop");
    long small = peak_kib(kRecords), large = peak_kib(4 * kRecords);
    std::printf("--list --json peak memory: %ld KiB at %d SSMs, %ld KiB at %d SSMs\n", small,
                kRecords, large, 4 * kRecords);
    return 0;
}
