/* holdprobe: how long a window stands still, seen from outside.
 *
 * Usage: holdprobe [-b MS] WINDOW PID [INTERVAL_MS]
 *
 * Sends a _NET_WM_PING to WINDOW every INTERVAL_MS (20 by default) without waiting for the
 * answers; Qt answers a ping from its GUI thread's event loop, on the root window. For each
 * answer it prints one line:
 *
 *   <sent, seconds since the epoch> <round trip ms> <run-queue wait ms> <hold ms> <busy ms>
 *
 * The run-queue wait is how long the GUI thread (thread PID of process PID) waited for a CPU
 * between the ping and its answer (/proc/PID/task/PID/schedstat, second field); the hold is the
 * round trip less that wait: the time the window stood still by its own doing. Busy is the GUI
 * thread's CPU time in the same span (first field): near the hold when the thread was working,
 * far below it when it was blocked (on a lock, a reply, the X server). On SIGINT or
 * SIGTERM, a ping still unanswered is printed with "pending" and its time so far, and the probe
 * ends. It ends too when the window goes.
 *
 * With -b MS, once a ping has gone unanswered for MS, the probe writes a backtrace of the GUI
 * thread to stderr (gdb, once per hold), headed by the ping's time: what holds the window. gdb
 * stops the process while it reads it, so that hold's own figure is then too large. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define SLOTS 65536 /* unanswered pings kept: over 20 minutes at 20 ms */
#define MAGIC 0x686f6c64L /* marks our pings among the root window's client messages */

struct ping {
    long seq;
    struct timespec sentWall;
    double sentMs;
    double waitMs;
    double runMs;
};

static volatile sig_atomic_t stopRequested;
static int windowGone;
static char schedPath[64];

static void onSignal(int sig)
{
    (void)sig;
    stopRequested = 1;
}

static int onXError(Display* display, XErrorEvent* error)
{
    (void)display;
    if (error->error_code == BadWindow)
        windowGone = 1;
    return 0;
}

static double monotonicMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

/* The GUI thread's time on a CPU and waiting for one so far, in ms; 0 when they cannot be read. */
static void schedTimes(double* runMs, double* waitMs)
{
    *runMs = *waitMs = 0;
    FILE* file = fopen(schedPath, "r");
    if (!file)
        return;
    unsigned long long running = 0, waiting = 0;
    if (fscanf(file, "%llu %llu", &running, &waiting) == 2) {
        *runMs = running / 1e6;
        *waitMs = waiting / 1e6;
    }
    fclose(file);
}

/* Writes the GUI thread's backtrace to stderr; waits for gdb, which stops the program meanwhile. */
static void backtrace(long pid, const struct ping* p)
{
    char target[24];
    snprintf(target, sizeof target, "%ld", pid);
    fprintf(stderr, "== hold: ping of %lld.%09ld unanswered\n", (long long)p->sentWall.tv_sec, p->sentWall.tv_nsec);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execlp("gdb", "gdb", "-p", target, "-batch", "-ex", "thread apply 1 bt", (char*)NULL);
        _exit(127);
    }
    if (child > 0)
        waitpid(child, NULL, 0);
}

static void printPing(const struct ping* p, double nowMs, const char* suffix)
{
    const double roundTrip = nowMs - p->sentMs;
    double ran, waited;
    schedTimes(&ran, &waited);
    ran -= p->runMs;
    waited -= p->waitMs;
    if (waited < 0 || waited > roundTrip)
        waited = waited < 0 ? 0 : roundTrip;
    printf("%lld.%09ld %.1f %.1f %.1f %.1f%s\n", (long long)p->sentWall.tv_sec, p->sentWall.tv_nsec, roundTrip,
        waited, roundTrip - waited, ran < 0 ? 0 : ran, suffix);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    long traceAfterMs = 0;
    if (argc > 2 && strcmp(argv[1], "-b") == 0) {
        traceAfterMs = strtol(argv[2], NULL, 10);
        argc -= 2;
        argv += 2;
    }
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: holdprobe [-b MS] WINDOW PID [INTERVAL_MS]\n");
        return 2;
    }
    char* end = NULL;
    const Window window = strtoul(argv[1], &end, 0);
    const long pid = strtol(argv[2], NULL, 10);
    const long interval = argc > 3 ? strtol(argv[3], NULL, 10) : 20;
    if (*end != '\0' || window == 0 || pid <= 0 || interval < 1 || interval > 10000 || traceAfterMs < 0) {
        fprintf(stderr, "holdprobe: bad window, pid, interval or backtrace time\n");
        return 2;
    }
    snprintf(schedPath, sizeof schedPath, "/proc/%ld/task/%ld/schedstat", pid, pid);

    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "holdprobe: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(onXError);
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    /* Qt 6.4 sends its answer with StructureNotifyMask | SubstructureRedirectMask, window managers
     * with SubstructureNotifyMask: both are watched. */
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);

    static struct ping pending[SLOTS];
    long sent = 0;
    long answeredUpTo = 0; /* every ping below this one was answered or dropped */
    long tracedHold = -1; /* the oldest unanswered ping when the last backtrace was taken */
    double nextMs = monotonicMs();
    while (!stopRequested && !windowGone) {
        const double now = monotonicMs();
        if (now >= nextMs) {
            struct ping* p = &pending[sent % SLOTS];
            p->seq = sent;
            clock_gettime(CLOCK_REALTIME, &p->sentWall);
            p->sentMs = now;
            schedTimes(&p->runMs, &p->waitMs);
            XEvent event;
            memset(&event, 0, sizeof event);
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long)ping;
            event.xclient.data.l[1] = CurrentTime;
            event.xclient.data.l[2] = (long)window;
            event.xclient.data.l[3] = sent;
            event.xclient.data.l[4] = MAGIC;
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
            ++sent;
            if (sent - answeredUpTo > SLOTS)
                answeredUpTo = sent - SLOTS;
            nextMs += interval;
            if (nextMs < now)
                nextMs = now + interval;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.window != root
                || event.xclient.message_type != protocols || (Atom)event.xclient.data.l[0] != ping
                || event.xclient.data.l[4] != MAGIC)
                continue;
            const long seq = event.xclient.data.l[3];
            if (seq < answeredUpTo || seq >= sent || pending[seq % SLOTS].seq != seq)
                continue;
            printPing(&pending[seq % SLOTS], monotonicMs(), "");
            pending[seq % SLOTS].seq = -1;
            while (answeredUpTo < sent && pending[answeredUpTo % SLOTS].seq == -1)
                ++answeredUpTo;
        }
        if (traceAfterMs > 0 && answeredUpTo < sent && tracedHold < answeredUpTo
            && monotonicMs() - pending[answeredUpTo % SLOTS].sentMs > traceAfterMs) {
            tracedHold = sent - 1; /* once per hold: the next one starts after the pings sent so far */
            backtrace(pid, &pending[answeredUpTo % SLOTS]);
        }
        const double wait = nextMs - monotonicMs();
        struct pollfd fd = { ConnectionNumber(display), POLLIN, 0 };
        if (wait > 0 && poll(&fd, 1, (int)wait + 1) < 0 && errno != EINTR)
            break;
    }
    const double now = monotonicMs();
    for (long seq = answeredUpTo; seq < sent; ++seq) {
        if (pending[seq % SLOTS].seq == seq)
            printPing(&pending[seq % SLOTS], now, " pending");
    }
    XCloseDisplay(display);
    return windowGone ? 1 : 0;
}
