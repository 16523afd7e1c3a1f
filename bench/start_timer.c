/* Times two full-screen programs from their start to their first screen,
 * in turns, on a terminal of their own (a pseudo-terminal of 80x25), in
 * the current directory: start_timer RUNS PROGRAM_A PROGRAM_B. The first
 * screen is all the program writes before it falls quiet for QUIET_MS and
 * waits for a key; its time is that of its last byte. Each run is then
 * ended by SIGKILL, which leaves no closing screen to wait for. Prints a
 * line a pair: A's ms, B's ms. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

enum { kQuietMs = 150 };

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/* The ms from the fork to the last byte of the first screen; -1 when the
 * program wrote nothing or could not be started. */
static double first_screen(const char *program) {
    struct winsize size = {25, 80, 0, 0};
    int master, slave;
    if (openpty(&master, &slave, NULL, NULL, &size) != 0) return -1;
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        if (login_tty(slave) != 0) _exit(126);
        execl(program, program, (char *)NULL);
        _exit(127);
    }
    close(slave);
    double last = -1;
    char buf[65536];
    struct pollfd p = {master, POLLIN, 0};
    /* Up to 10 s for the first byte, then until the quiet. */
    while (poll(&p, 1, last < 0 ? 10000 : kQuietMs) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        last = now_ms();
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    close(master);
    return last < 0 ? -1 : last - start;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: start_timer RUNS PROGRAM_A PROGRAM_B\n");
        return 2;
    }
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    int runs = atoi(argv[1]);
    for (int i = 0; i < runs; ++i) {
        double a = first_screen(argv[2]);
        double b = first_screen(argv[3]);
        if (a < 0 || b < 0) return 1;
        printf("%.3f %.3f\n", a, b);
    }
    return 0;
}
