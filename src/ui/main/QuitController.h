#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QDialog;
class QSessionManager;
class QTimer;
class QWidget;

namespace orvanta {

// The program's end with the user's work in mind: what the database does not hold yet
// (WaitingWrites) is asked about before a quit (保存 / 放弃 / 取消), stored while a held database
// keeps the program open, or, on a signal, stored within a deadline and else dropped, logged.
// The main window's quit roads (关闭, the tray's 退出, a log-out, a signal) all come here.
// GUI thread only.
class QuitController : public QObject {
    Q_OBJECT
public:
    // What the quit needs of its window.
    struct Deps {
        QWidget* window = nullptr; // the parent of the questions, modal to it alone
        std::function<void()> bringToFront;
        // The window's close(), which then asks nothing again (settled()).
        std::function<void()> closeWindow;
        // Ends the program (the window's quitProgram).
        std::function<void()> endProgram;
        // A line in the status strip.
        std::function<void(const QString&)> tell;
        // How long a signal's quit tries to store what waits.
        std::function<int()> signalDeadlineMs;
    };
    QuitController(Deps deps, QObject* parent);

    // Asks before the end, or ends at once with nothing waiting; `endsProgram` is false for a
    // 关闭 that closes the window alone. A question that stands is shown again.
    void request(bool endsProgram);
    // A signal's quit: nothing asked, what waits stored within the deadline, what stays dropped.
    void quitOnSignal();
    // The session manager asks for the user's work before a log-out.
    void commitDataRequested(QSessionManager& manager);

    // A question or the saving notice stands, or something waits: a close asks first.
    bool wantsToAsk() const;
    // The close that follows an answer asks nothing again.
    bool settled() const { return unsavedSettled; }
    // The program is ending: a close no longer hides to the tray.
    bool ending() const { return quitting; }

private:
    void askBeforeQuit();
    void saveThenQuit();
    void retryBeforeQuit();
    void stopQuitForLoss();
    void discardThenQuit();
    void withdrawQuitBoxes();
    void finishQuit();
    bool windowOutOfSight() const;

    Deps deps;
    QPointer<QDialog> unsavedQuestion;
    QPointer<QDialog> quitSavingNotice; // 保存 answered, the database still held
    QTimer* quitRetry = nullptr;
    QStringList quitLost; // what a try of the quit found could never be stored
    bool quitEndsProgram = false; // a road other than 关闭 asked: the end quits the program
    bool signalQuitRunning = false;
    QDeadlineTimer signalDeadline;
    bool unsavedSettled = false;
    bool quitting = false;
};

} // namespace orvanta
