// The terminal backend: the keyboard in raw mode, the cell memory sent as
// differences, the signals and resizes of a terminal session, and the
// terminal handed back as it was found when the process ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

#include "platform/term_codec.h"

// Last: terminfo's capability macros would shadow ordinary names above.
#include <term.h>

namespace {

constexpr int kEscDelayMs = 25; // an ESC alone is a key after this
// A paste whose end never comes (line noise, a connection dropped in its
// middle) ends once no byte has come for this long: what follows is keys.
constexpr long long kPasteQuietNs = 1000000000LL;
constexpr long long kFrameNs = 40000000LL; // long loops show a frame this often
// The clock is read once in this many cell changes: a pack changes a few
// dozen cells per record, far more often than a frame is due.
constexpr unsigned kChangesPerClock = 256;
// Pasted keys beyond this many waiting are dropped: no field takes more
// than 80, and the rest of a paste is passed over anyway.
constexpr size_t kMaxQueued = 4096;
// A drain reads at most this often, so that input that never stops cannot
// hold it.
constexpr int kDrainReads = 256;

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kPasteOn[] = "\x1b[?2004h";
// Everything the terminal is given back with, also from a signal handler.
constexpr char kSane[] = "\x1b[0m\x1b[?2004l\x1b[?25h";

// What the signal handlers touch.
struct termios saved_modes;
struct termios raw_modes;
volatile sig_atomic_t modes_saved = 0;
int wake_pipe[2] = {-1, -1}; // the signal handlers wake a waiting poll
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
// A suspension asked for and not yet made. It is made only where the run
// holds no board file (a key read, a wait for a held file, a delay), so
// that no node waits for a stopped Tivok.
enum Suspend { kNoSuspend, kSuspendKey, kSuspendSignal };
volatile sig_atomic_t suspend_asked = kNoSuspend;
constexpr int kCtrlZ = 0x1A;

// Everything else the backend keeps.
struct Terminal {
    bool active = false;      // backend_init has run
    TermScreen shown;         // what the terminal shows
    std::string output;       // gathered, written in one go
    bool dirty = false;       // cells changed since the last render
    bool output_dead = false; // the terminal no longer takes output
    long long frame_start_ns = 0;
    unsigned changes = 0;  // cell changes since the clock was read
    int cursor_shown = -1; // the cursor's visibility on the terminal; -1 unknown
    uint8_t input[64];     // bytes read, not yet decoded
    size_t input_len = 0;
    bool in_paste = false;  // between the start and the end of a paste
    long long input_ns = 0; // when the last bytes were read
    std::deque<int> keys;   // decoded keys, not yet taken
    const char *stop_reason = nullptr;
    std::string exit_note;
};
Terminal T;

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

void on_winch(int) {
    resized = 1;
    wake();
}

// A stop from outside, as Ctrl-Z asks for one: made at the next place
// that holds no board file (see suspend).
void on_tstp(int) {
    suspend_asked = kSuspendSignal;
    wake();
}

// However the run was stopped, it takes the terminal back and repaints.
void on_cont(int) {
    continued = 1;
    wake();
}

void at_exit_put_back() {
    put_terminal_back();
}

void set_stop(const char *reason) {
    if (!T.stop_reason) T.stop_reason = reason;
}

// The stop signals and the fault signals by the one table; the terminal's
// own besides.
void install_handlers() {
    sig_take(wake, put_terminal_back);
    sig_install(SIGWINCH, on_winch, 0);
    sig_install(SIGTSTP, on_tstp, 0);
    sig_install(SIGCONT, on_cont, 0);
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

// Sets the terminal's modes. A signal may interrupt the wait for output to
// drain; then, or when the run is asked to stop, they are set at once.
void set_modes(const struct termios *modes, int when) {
    if (when == TCSADRAIN && !sig_stop_signal()) {
        for (int tries = 0; tries < 3; ++tries) {
            if (tcsetattr(STDIN_FILENO, TCSADRAIN, modes) == 0) return;
            if (errno != EINTR || sig_stop_signal()) break;
        }
    }
    tcsetattr(STDIN_FILENO, TCSANOW, modes);
}

// True while the terminal shows the whole screen (25 rows, or 24 with the
// row that tells least left out).
bool screen_fits() {
    return term_fits(&T.shown);
}

void render() {
    if (resized || continued) {
        if (continued) {
            // The shell may have had the terminal meanwhile.
            if (modes_saved) set_modes(&raw_modes, TCSANOW);
            T.output += kPasteOn;
            T.cursor_shown = -1;
        }
        resized = 0;
        continued = 0;
        int rows, cols;
        window_size(&rows, &cols);
        term_screen_resize(&T.shown, rows, cols);
        T.dirty = true;
    }
    if (T.dirty) {
        term_render(&T.shown, con_cell_memory(con_video_mode()), &T.output);
        T.dirty = false;
    }
    int visible = con_cursor_visible() ? 1 : 0;
    // A cursor that shows (in a field being typed) stands where the model has it.
    if (visible) {
        int row = term_row(&T.shown, con_wherey() - 1), col = con_wherex() - 1;
        if (row >= 0 && col < T.shown.cols) term_move(&T.shown, row, col, &T.output);
    }
    if (visible != T.cursor_shown) {
        T.output += visible ? kShowCursor : kHideCursor;
        T.cursor_shown = visible;
    }
}

// Writes what was gathered. A terminal that fails a write is gone; one
// that blocks while we are asked to stop is given a moment, not forever.
void send() {
    size_t done = 0;
    while (done < T.output.size() && !T.output_dead) {
        ssize_t n = write(STDOUT_FILENO, T.output.data() + done, T.output.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            if (!sig_stop_signal()) continue;
            struct pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&pfd, 1, 200) <= 0) T.output_dead = true;
        } else {
            T.output_dead = true;
            set_stop("The terminal went away (output failed).");
        }
    }
    T.output.clear();
}

void flush() {
    render();
    send();
    T.frame_start_ns = now_ns();
    T.changes = 0;
}

void drain_wake_pipe() {
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

// Waits up to timeout_ms (-1: without end) for a signal, a hang-up and,
// with `keys`, input. A resize or a return from a stop is shown at once.
// True when there is input to read.
bool wait_events(int timeout_ms, bool keys) {
    struct pollfd fds[2] = {{STDIN_FILENO, static_cast<short>(keys ? POLLIN : 0), 0},
                            {wake_pipe[0], POLLIN, 0}};
    int r = poll(fds, 2, timeout_ms);
    if (r < 0) {
        if (errno != EINTR) set_stop("The terminal went away (poll failed).");
        return false;
    }
    if (fds[1].revents) {
        drain_wake_pipe();
        if (resized || continued) flush();
    }
    if (fds[0].revents & POLLIN) return true;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) set_stop("The terminal hung up.");
    return false;
}

// Moves the whole keys in the bytes read to the queue, passing over
// swallowed sequences and marking what came in a paste. With `final`
// (nothing more came within the escape delay) a begun sequence is taken as
// it stands.
void decode_input(bool final) {
    while (T.input_len) {
        KeyDecode d = term_decode_key(T.input, T.input_len, final || T.input_len == sizeof T.input,
                                      T.shown.utf8);
        if (d.used == 0) return;
        std::memmove(T.input, T.input + d.used, T.input_len - d.used);
        T.input_len -= d.used;
        if (d.key == kTermPasteBegin) {
            T.in_paste = true;
        } else if (d.key == kTermPasteEnd) {
            T.in_paste = false;
        } else if (d.key == kCtrlZ && !T.in_paste) {
            if (!suspend_asked) suspend_asked = kSuspendKey;
        } else if (d.key != kTermNoKey) {
            if (!T.in_paste)
                T.keys.push_back(d.key);
            else if (T.keys.size() < kMaxQueued)
                T.keys.push_back(d.key | kKeyPasted);
        }
    }
}

void read_input() {
    ssize_t n = read(STDIN_FILENO, T.input + T.input_len, sizeof T.input - T.input_len);
    if (n > 0)
        T.input_len += static_cast<size_t>(n), T.input_ns = now_ns();
    else if (n == 0)
        set_stop("The terminal went away (end of input).");
    else if (errno != EINTR && errno != EAGAIN)
        set_stop("The terminal went away (read failed).");
}

// While the terminal is too small to show the screen, the keys typed are
// held until it fits, but Q, Escape and Ctrl-C end the run as Q does, so
// that nobody is stuck before a screen they cannot see.
void quit_if_asked(size_t from) {
    if (screen_fits()) return;
    for (size_t i = from; i < T.keys.size(); ++i) {
        int key = T.keys[i];
        if (key == 'q' || key == 'Q' || key == 27 || key == 3) set_stop(kStopQuit);
    }
}

int ms_until(long long deadline_ns) {
    long long left = deadline_ns - now_ns();
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

// A paste that went quiet, or one a suspension broke into, is over: a
// sequence it had begun is dropped with it, so that no part of a marker is
// ever taken for keys or text.
void end_paste() {
    T.in_paste = false;
    T.input_len = 0;
}

// Waits up to timeout_ms (-1: without end) for keys. With a sequence begun,
// only the escape delay is waited for its rest; within a paste, whose bytes
// may come in pieces, as long as the paste may go quiet, and the paste
// ends when nothing more came by then.
void wait_keys(int timeout_ms) {
    size_t queued = T.keys.size();
    bool begun = T.input_len > 0;
    int wait = timeout_ms;
    long long quiet_end = T.input_ns + kPasteQuietNs;
    if (T.in_paste) {
        int left = ms_until(quiet_end);
        if (wait < 0 || wait > left) wait = left;
    } else if (begun && (wait < 0 || wait > kEscDelayMs)) {
        wait = kEscDelayMs;
    }
    if (wait_events(wait, true)) {
        read_input();
        decode_input(false);
    } else if (T.in_paste) {
        if (ms_until(quiet_end) == 0) end_paste();
    } else if (begun) {
        decode_input(true);
    }
    quit_if_asked(queued);
}

// The shell's lines go below what the screen shows while the run is
// stopped: from the first row that shows nothing, or on a new line under
// the last row. The terminal is then as the end of a run leaves it.
void hand_terminal_back() {
    render();
    const uint8_t *cells = con_cell_memory(con_video_mode());
    int used = -1; // the last row of the model with a character on it
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) {
            uint8_t ch = cells[(r * kScreenCols + c) * 2];
            if (ch != ' ' && ch != 0) used = r;
        }
    int rows, cols, notice_row;
    term_visible(&T.shown, &rows, &cols, &notice_row);
    int row = used + 1 < kScreenRows ? term_row(&T.shown, used + 1) : -1;
    if (row < 0) row = notice_row;
    if (row >= 0) {
        term_move(&T.shown, row, 0, &T.output);
        T.output += kSane;
        T.output += "\x1b[J";
    } else {
        term_move(&T.shown, rows > 0 ? rows - 1 : 0, 0, &T.output);
        T.output += kSane;
        T.output += "\r\n";
    }
    send();
    set_modes(&saved_modes, TCSADRAIN);
}

// Stops the process as SIGTSTP stops it, so that the shell tells its job
// stopped. In an orphaned process group the kernel drops SIGTSTP, for no
// shell could take the job back: a stop from outside is made all the same
// (whoever sent it may continue the run), Ctrl-Z there only hands the
// terminal back for a moment.
void stop_here(bool from_key) {
    continued = 0;
    sig_install(SIGTSTP, SIG_DFL, 0);
    raise(SIGTSTP);
    sig_install(SIGTSTP, on_tstp, 0);
    if (!continued && !from_key) raise(SIGSTOP);
}

// The suspension asked for: the terminal handed back, the process
// stopped, and on its return the terminal taken again and the screen
// painted whole where it was. Keys typed before it are dropped with those
// typed while it lasted, which were the shell's.
void suspend() {
    bool from_key = suspend_asked == kSuspendKey;
    suspend_asked = kNoSuspend;
    T.keys.clear();
    end_paste();
    if (!modes_saved) return;
    hand_terminal_back();
    stop_here(from_key);
    tcflush(STDIN_FILENO, TCIFLUSH);
    continued = 1;
    flush();
}

// Code page 437 text for standard error: controls as '?', the other bytes
// as their glyphs in the terminal's character set.
std::string printable(const char *line) {
    std::string text = line;
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return cp437_text(text, T.active && T.shown.utf8);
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
    term_screen_init(&T.shown, depth, utf8, rows, cols);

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
    set_modes(&raw_modes, TCSADRAIN);

    T.active = true;
    // The cursor goes at once; from the first frame on the console model
    // says whether it shows.
    T.output += kPasteOn;
    T.output += kHideCursor;
    T.cursor_shown = 0;
    send();
    T.frame_start_ns = now_ns();
}

int backend_read_key() {
    if (!T.active) return -1;
    flush();
    for (;;) {
        if (backend_stop_reason()) return -1;
        if (suspend_asked) {
            suspend();
            continue;
        }
        if (screen_fits() && !T.keys.empty()) {
            int key = T.keys.front();
            T.keys.pop_front();
            T.frame_start_ns = now_ns();
            return key;
        }
        wait_keys(-1);
    }
}

void backend_drain_keys() {
    if (!T.active) return;
    for (int reads = 0; reads < kDrainReads && !backend_stop_reason(); ++reads) {
        struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        int r = poll(&pfd, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(pfd.revents & POLLIN)) break;
        read_input();
        decode_input(false);
    }
    T.keys.clear();
}

bool backend_escape_pressed(unsigned ms) {
    if (!T.active) {
        struct timespec left = {static_cast<time_t>(ms / 1000),
                                static_cast<long>(ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR && !sig_stop_signal()) {
        }
        return false;
    }
    flush();
    long long deadline = now_ns() + static_cast<long long>(ms) * 1000000LL;
    for (;;) {
        if (backend_stop_reason()) return false;
        if (suspend_asked) suspend();
        for (auto it = T.keys.begin(); it != T.keys.end(); ++it) {
            if (*it == 27) {
                T.keys.erase(it);
                return true;
            }
        }
        int left = ms_until(deadline);
        if (left == 0) return false;
        wait_keys(left);
    }
}

void backend_delay(unsigned ms) {
    if (!T.active) return;
    flush();
    long long deadline = now_ns() + static_cast<long long>(ms) * 1000000LL;
    // Input waits for the next key read; only a hang-up ends the wait.
    for (int left = ms_until(deadline); left > 0 && !backend_stop_reason();
         left = ms_until(deadline)) {
        if (suspend_asked) suspend();
        wait_events(left, false);
    }
    T.frame_start_ns = now_ns();
}

void backend_bell() {
    if (!T.active) return;
    render(); // the bell rings with what was drawn before it
    T.output += '\a';
}

void backend_changed() {
    if (!T.active) return;
    T.dirty = true;
    if (++T.changes < kChangesPerClock) return;
    T.changes = 0;
    if (now_ns() - T.frame_start_ns >= kFrameNs) flush();
}

const char *backend_stop_reason() {
    if (!T.stop_reason && sig_stop_signal()) T.stop_reason = sig_stop_reason(sig_stop_signal());
    return T.stop_reason;
}

void sys_exit_note(const char *line) {
    T.exit_note = line ? line : "";
}

void sys_exit(int status) {
    if (modes_saved) {
        render();
        // The prompt follows where the program left its cursor, below the
        // closing screen, which stays as it is. What stands from there down
        // (on a terminal too small for the screen, the notice to enlarge
        // it) gives way, so that the prompt starts on a clean row.
        int rows, cols, notice_row;
        term_visible(&T.shown, &rows, &cols, &notice_row);
        int row = term_row(&T.shown, con_wherey() - 1), col = con_wherex() - 1;
        if (row < 0) row = notice_row >= 0 ? notice_row : rows - 1, col = 0;
        if (col >= cols) col = 0;
        if (row >= 0) term_move(&T.shown, row, col, &T.output);
        T.output += kSane;
        T.output += "\x1b[J";
        send();
        set_modes(&saved_modes, TCSADRAIN);
        modes_saved = 0;
    }
    if (!T.exit_note.empty()) {
        std::string line = printable(T.exit_note.c_str()) + "\n";
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    }
    std::exit(status);
}
