// The terminal backend: the keyboard in raw mode, the cell memory sent as
// differences, the signals and resizes of a terminal session, and the
// terminal handed back as it was found when the process ends.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/term_codec.h"

// Last: terminfo's capability macros would shadow ordinary names above.
#include <term.h>

namespace {

constexpr int kEscDelayMs = 25;            // an ESC alone is a key after this
constexpr long long kFrameNs = 40000000LL; // long loops show a frame this often

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kSane[] = "\x1b[0m\x1b[?25h";

TermScreen shown;         // what the terminal shows
std::string output;       // gathered, written in one go
bool dirty = false;       // cells changed since the last render
bool output_dead = false; // the terminal no longer takes output
long long frame_start_ns = 0;

struct termios saved_modes;
struct termios raw_modes;
volatile sig_atomic_t modes_saved = 0;

uint8_t input[64];
size_t input_len = 0;

int wake_pipe[2] = {-1, -1}; // the signal handlers wake a waiting poll
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
const char *stop_reason = nullptr;

long long now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Only async-signal-safe calls: this runs from the handlers too.
void put_terminal_back() {
    if (!modes_saved) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    ssize_t ignored = write(STDOUT_FILENO, kSane, sizeof kSane - 1);
    (void)ignored;
}

void wake() {
    int saved_errno = errno;
    ssize_t ignored = write(wake_pipe[1], "", 1);
    (void)ignored;
    errno = saved_errno;
}

void on_stop_signal(int sig) {
    if (!stop_signal) stop_signal = sig;
    wake();
}

void on_winch(int) {
    resized = 1;
    wake();
}

// A stop from outside: the shell gets a sane terminal while we are
// stopped, and we take it back and repaint when continued.
void on_tstp(int) {
    int saved_errno = errno;
    put_terminal_back();
    kill(getpid(), SIGSTOP);
    if (modes_saved) {
        // What was typed meanwhile went to the shell's line, not to us.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw_modes);
    }
    continued = 1;
    wake();
    errno = saved_errno;
}

void on_fatal(int sig) {
    put_terminal_back();
    raise(sig); // the handler was reset: the default action follows
}

void at_exit_put_back() {
    put_terminal_back();
}

void set_stop(const char *reason) {
    if (!stop_reason) stop_reason = reason;
}

const char *signal_reason(int sig) {
    switch (sig) {
    case SIGTERM: return "Stopped from outside by the signal SIGTERM.";
    case SIGHUP: return "The terminal hung up (SIGHUP).";
    case SIGINT: return "Stopped from outside by the signal SIGINT.";
    default: return "Stopped by a signal.";
    }
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags; // no SA_RESTART: a signal ends a blocking wait
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void install_handlers() {
    install(SIGTERM, on_stop_signal, 0);
    install(SIGHUP, on_stop_signal, 0);
    install(SIGINT, on_stop_signal, 0);
    install(SIGWINCH, on_winch, 0);
    install(SIGTSTP, on_tstp, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
        install(sig, on_fatal, SA_RESETHAND);
    install(SIGPIPE, SIG_IGN, 0);
}

bool locale_is_utf8() {
    // Only asked, not kept: the rest of the program runs in the C locale.
    std::setlocale(LC_CTYPE, "");
    bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

// The colour count of the terminal's terminfo entry: 0 when it names
// none, -1 when the terminal is not in the database.
int terminfo_colors() {
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != 0) return -1;
    int colors = tigetnum("colors");
    del_curterm(cur_term);
    return colors < 0 ? 0 : colors;
}

void window_size(int *rows, int *cols) {
    struct winsize ws;
    *rows = *cols = 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) *rows = ws.ws_row, *cols = ws.ws_col;
}

void render() {
    if (resized || continued) {
        if (continued) output += kHideCursor;
        resized = 0;
        continued = 0;
        int rows, cols;
        window_size(&rows, &cols);
        term_screen_resize(&shown, rows, cols);
        dirty = true;
    }
    if (!dirty) return;
    term_render(&shown, con_cell_memory(con_video_mode()), &output);
    dirty = false;
}

// Writes what was gathered. A terminal that fails a write is gone; one
// that blocks while we are asked to stop is given a moment, not forever.
void send() {
    size_t done = 0;
    while (done < output.size() && !output_dead) {
        ssize_t n = write(STDOUT_FILENO, output.data() + done, output.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            if (!stop_signal) continue;
            struct pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&pfd, 1, 200) <= 0) output_dead = true;
        } else {
            output_dead = true;
            set_stop("The terminal went away (output failed).");
        }
    }
    output.clear();
}

void flush() {
    render();
    send();
    frame_start_ns = now_ns();
}

void drain_wake_pipe() {
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

// Takes a key from the bytes read, passing over swallowed sequences;
// kTermNoKey when they hold no whole key yet.
int next_key(bool final) {
    while (input_len) {
        KeyDecode d =
            term_decode_key(input, input_len, final || input_len == sizeof input, shown.utf8);
        if (d.used == 0) return kTermNoKey;
        std::memmove(input, input + d.used, input_len - d.used);
        input_len -= d.used;
        if (d.key != kTermNoKey) return d.key;
    }
    return kTermNoKey;
}

void read_input() {
    ssize_t n = read(STDIN_FILENO, input + input_len, sizeof input - input_len);
    if (n > 0)
        input_len += static_cast<size_t>(n);
    else if (n == 0)
        set_stop("The terminal went away (end of input).");
    else if (errno != EINTR && errno != EAGAIN)
        set_stop("The terminal went away (read failed).");
}

} // namespace

void backend_init() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("tivok: needs a terminal: standard input and output must both be one\n", stderr);
        std::exit(1);
    }
    if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) {
        std::fprintf(stderr, "tivok: cannot read the terminal's modes: %s\n", std::strerror(errno));
        std::exit(1);
    }
    bool utf8 = locale_is_utf8();
    TermDepth depth = term_depth_for(std::getenv("TERM"), terminfo_colors(),
                                     std::getenv("NO_COLOR"), std::getenv("COLORTERM"));
    int rows, cols;
    window_size(&rows, &cols);
    term_screen_init(&shown, depth, utf8, rows, cols);

    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "tivok: %s\n", std::strerror(errno));
        std::exit(1);
    }
    install_handlers();
    std::atexit(at_exit_put_back);

    // Raw: every key as it comes, Ctrl-C, Ctrl-S and Ctrl-Q as bytes, and
    // no output translation, so that the cursor goes where we send it.
    raw_modes = saved_modes;
    raw_modes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw_modes.c_oflag &= ~OPOST;
    raw_modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw_modes.c_cflag = (raw_modes.c_cflag & ~(CSIZE | PARENB)) | CS8;
    raw_modes.c_cc[VMIN] = 1;
    raw_modes.c_cc[VTIME] = 0;
    modes_saved = 1;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw_modes);

    output += kHideCursor;
    send();
    frame_start_ns = now_ns();
}

int backend_read_key() {
    flush();
    for (;;) {
        if (backend_stop_reason()) return -1;
        int key = next_key(false);
        if (key != kTermNoKey) {
            frame_start_ns = now_ns();
            return key;
        }
        // With a sequence begun, wait only the escape delay for the rest.
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int r = poll(fds, 2, input_len ? kEscDelayMs : -1);
        if (r < 0) {
            if (errno != EINTR) set_stop("The terminal went away (poll failed).");
            continue;
        }
        if (r == 0) {
            key = next_key(true);
            if (key != kTermNoKey) {
                frame_start_ns = now_ns();
                return key;
            }
            continue;
        }
        if (fds[1].revents) {
            drain_wake_pipe();
            if (resized || continued) flush();
        }
        if (fds[0].revents & POLLIN)
            read_input();
        else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            set_stop("The terminal hung up.");
    }
}

void backend_delay(unsigned ms) {
    if (!modes_saved) return; // inert until backend_init: a script's run
    flush();
    long long deadline = now_ns() + static_cast<long long>(ms) * 1000000LL;
    for (;;) {
        if (backend_stop_reason()) break;
        long long left = deadline - now_ns();
        if (left <= 0) break;
        // Input waits for the next key read; only a hang-up ends the wait.
        struct pollfd fds[2] = {{STDIN_FILENO, 0, 0}, {wake_pipe[0], POLLIN, 0}};
        int r = poll(fds, 2, static_cast<int>((left + 999999) / 1000000));
        if (r < 0) {
            if (errno != EINTR) break;
            continue;
        }
        if (fds[1].revents) {
            drain_wake_pipe();
            if (resized || continued) flush();
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) set_stop("The terminal hung up.");
    }
    frame_start_ns = now_ns();
}

bool backend_take_escape(unsigned ms) {
    backend_delay(ms);
    return false;
}

void backend_bell() {
    if (!modes_saved) return;
    render(); // the bell rings with what was drawn before it
    output += '\a';
}

void backend_changed() {
    if (!modes_saved) return;
    dirty = true;
    if (now_ns() - frame_start_ns >= kFrameNs) flush();
}

const char *backend_stop_reason() {
    if (!stop_reason && stop_signal) stop_reason = signal_reason(stop_signal);
    return stop_reason;
}

void sys_exit(int status) {
    if (modes_saved) {
        render();
        // The prompt follows where the program left its cursor, below the
        // closing screen, which stays as it is.
        int rows, cols, notice_row;
        term_visible(&shown, &rows, &cols, &notice_row);
        int row = con_wherey() - 1, col = con_wherex() - 1;
        if (row >= rows) row = notice_row >= 0 ? notice_row : rows - 1, col = 0;
        if (col >= cols) col = 0;
        if (row >= 0) term_move(&shown, row, col, &output);
        output += kSane;
        send();
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_modes);
        modes_saved = 0;
    }
    std::exit(status);
}
