#include "app/QuitOnSignals.h"

#include "core/Logger.h"
#include "library/RecordingHistoryService.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingTypes.h"
#include "ui/main/MainWindow.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

namespace orvanta {

namespace {

constexpr int kQuitSignals[] = { SIGTERM, SIGINT, SIGHUP };
// How long the quit waits for a stopped recording's last live subtitles: a little over the
// history service's own wait for them.
constexpr int kSubtitleWaitMs = 4000;

// Shared with the handler: only what it may touch (a pipe's write end, a semaphore, lock-free
// atomics).
int g_pipe[2] = { -1, -1 };
sem_t g_deadlineStarts;
std::atomic<int> g_firstSignal { 0 };
std::atomic<int> g_deadlineMs { kQuitOnSignalDeadlineMs };
std::atomic<bool> g_exiting { false }; // the process is running its exit handlers

// The GUI side, created once.
QSocketNotifier* g_notifier = nullptr;
QuitOnSignalHooks g_hooks;
bool g_handled = false;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

QString signalName(int sig)
{
    switch (sig) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(sig);
    }
}

extern "C" void onQuitSignal(int sig)
{
    const int savedErrno = errno;
    int none = 0;
    if (g_firstSignal.compare_exchange_strong(none, sig))
        sem_post(&g_deadlineStarts);
    const unsigned char byte = static_cast<unsigned char>(sig);
    const ssize_t written = ::write(g_pipe[1], &byte, 1);
    (void)written; // a full pipe already holds a signal to handle
    errno = savedErrno;
}

// Waits for the first signal, then for the deadline; a program still running then ends here.
void deadlineWatch()
{
    while (sem_wait(&g_deadlineStarts) != 0 && errno == EINTR) {
    }
    const int ms = g_deadlineMs.load();
    timespec left { ms / 1000, long(ms % 1000) * 1000000L };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    const int sig = g_firstSignal.load();
    if (!g_exiting.load())
        logWarning(QStringLiteral("退出：收到 %1 后 %2 ms 仍未结束，直接结束进程").arg(signalName(sig)).arg(ms));
    ::_exit(128 + sig);
}

void onProcessExit()
{
    g_exiting = true;
}

void handlePendingSignals()
{
    unsigned char bytes[16];
    int last = 0;
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
        if (n > 0) {
            last = bytes[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (last == 0)
        return;
    if (g_handled) {
        logInfo(QStringLiteral("退出：又收到 %1，已在退出中").arg(signalName(last)));
        return;
    }
    g_handled = true;
    const int first = g_firstSignal.load();
    logInfo(QStringLiteral("退出：收到 %1，按「退出」结束：先停止并保存正在进行的录制（最多等 %2 ms）")
                .arg(signalName(first ? first : last))
                .arg(g_deadlineMs.load()));
    // The recording first, by itself: whatever the window would do or ask, the file is finished
    // and stored before anything else ends.
    if (g_hooks.stopRecording)
        g_hooks.stopRecording();
    if (g_hooks.quit)
        g_hooks.quit();
}

// The GUI thread reads the pipe from its event loop, as long as `context` lives.
void watchPipe(QObject* context)
{
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(g_notifier, &QSocketNotifier::activated, g_notifier, [] { handlePendingSignals(); });
    QObject::connect(g_notifier, &QObject::destroyed, [] { g_notifier = nullptr; });
}

} // namespace

bool installQuitOnSignals(QObject* context, QuitOnSignalHooks hooks, int deadlineMs)
{
    g_hooks = std::move(hooks);
    g_deadlineMs = deadlineMs > 0 ? deadlineMs : kQuitOnSignalDeadlineMs;
    if (g_pipe[0] >= 0) {
        if (!g_notifier)
            watchPipe(context);
        return true;
    }
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logWarning(QStringLiteral("退出：无法为信号建管道（%1），SIGTERM/SIGINT/SIGHUP 保持系统默认处理")
                       .arg(QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    if (sem_init(&g_deadlineStarts, 0, 0) != 0) {
        logWarning(QStringLiteral("退出：无法建信号期限（%1），SIGTERM/SIGINT/SIGHUP 保持系统默认处理")
                       .arg(QString::fromLocal8Bit(strerror(errno))));
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    std::thread(deadlineWatch).detach();
    std::atexit(onProcessExit);
    watchPipe(context);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kQuitSignals) {
        if (::sigaction(sig, &action, nullptr) != 0)
            logWarning(QStringLiteral("退出：无法接管 %1（%2）").arg(signalName(sig), QString::fromLocal8Bit(strerror(errno))));
    }
    return true;
}

bool installQuitOnSignals(MainWindow* window, int deadlineMs)
{
    QPointer<MainWindow> guarded(window);
    QuitOnSignalHooks hooks;
    hooks.stopRecording = [guarded] {
        services::RecordingFacade* facade = guarded ? guarded->recordingFacade() : nullptr;
        if (!facade || facade->state() == services::RecordingState::Idle)
            return;
        logInfo(QStringLiteral("退出：停止正在进行的录制"));
        // Returns after stopped (the history service has stored the recording) or aborted.
        facade->stop();
    };
    // The end 退出 takes, for a signal: nothing is asked; what still waits for the database is
    // tried for a bounded time, what stays is logged as dropped, and the program quits. A stopped
    // recording's live subtitles follow once the speech pipeline has said its last sentences (the
    // history service waits a bounded time for them, then emits recordingAdded): the quit comes
    // then, or after kSubtitleWaitMs, whichever is first; the deadline still holds.
    hooks.quit = [guarded] {
        if (!guarded)
            return;
        auto* history = guarded->findChild<services::history::RecordingHistoryService*>();
        if (!history || !history->isDraining()) {
            guarded->requestQuit(MainWindow::QuitSource::Signal);
            return;
        }
        const auto asked = std::make_shared<bool>(false);
        const auto quit = [guarded, asked] {
            if (*asked || !guarded)
                return;
            *asked = true;
            guarded->requestQuit(MainWindow::QuitSource::Signal);
        };
        QObject::connect(history, &services::history::RecordingHistoryService::recordingAdded, guarded, quit,
            Qt::SingleShotConnection);
        QTimer::singleShot(kSubtitleWaitMs, guarded, quit);
    };
    return installQuitOnSignals(window, std::move(hooks), deadlineMs);
}

} // namespace orvanta
