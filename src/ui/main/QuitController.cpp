// The program's end with the user's work in mind: 关闭 (when it ends the program), the tray's 退出,
// a log-out and a signal ask about, or store, everything the database does not hold yet before
// anything ends: edits the pages hold and writes the database did not take (WaitingWrites).
#include "ui/main/QuitController.h"

#include "core/Logger.h"
#include "ui/kit/WaitingWrites.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QWidget>
#include <QTimer>

namespace orvanta {

namespace {

// While 保存 waits for a held database, and while a signal's quit stores what it can: how often
// everything is tried again.
constexpr int kQuitRetryMs = 500;
constexpr int kSignalRetryMs = 200;

// For the log: one entry after the other (an entry may hold a list of its own, "标题、标签").
QString listed(const QStringList& words)
{
    return words.join(QCoreApplication::translate("MainWindow", "；"));
}

// For a box: one entry a line.
QString bulleted(const QStringList& words)
{
    return QStringLiteral("· ") + words.join(QStringLiteral("\n· "));
}

} // namespace

QuitController::QuitController(Deps deps, QObject* parent)
    : QObject(parent)
    , deps(std::move(deps))
{
}

bool QuitController::windowOutOfSight() const
{
    return !deps.window->isVisible() || deps.window->isMinimized();
}

bool QuitController::wantsToAsk() const
{
    return unsavedQuestion || quitSavingNotice || !WaitingWrites::instance().isEmpty();
}

void QuitController::request(bool endsProgram)
{
    if (signalQuitRunning)
        return;
    // Whichever road asked, the answer given settles them all; only 关闭 alone ends by closing.
    if (endsProgram)
        quitEndsProgram = true;
    if (unsavedQuestion || quitSavingNotice) {
        // One question at a time: the one that stands is shown again, its answer settles both.
        QDialog* shown = unsavedQuestion ? unsavedQuestion.data() : quitSavingNotice.data();
        if (windowOutOfSight())
            deps.bringToFront();
        shown->raise();
        shown->activateWindow();
        return;
    }
    if (WaitingWrites::instance().isEmpty()) {
        finishQuit();
        return;
    }
    askBeforeQuit();
}

void QuitController::askBeforeQuit()
{
    // A window in the tray is brought back, so that the question is seen over it.
    if (windowOutOfSight())
        deps.bringToFront();
    auto* box = new QMessageBox(QMessageBox::Question, tr("有未保存的修改"), QString(),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, deps.window);
    box->setObjectName(QStringLiteral("quitUnsavedQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Save)->setText(tr("保存"));
    box->button(QMessageBox::Discard)->setText(tr("放弃"));
    box->button(QMessageBox::Cancel)->setText(tr("取消"));
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    unsavedQuestion = box;
    const auto fill = [this, box] {
        const QStringList work = WaitingWrites::instance().describe();
        if (work.isEmpty()) {
            // Stored meanwhile (the database let go): nothing is left to ask about.
            logInfo(QStringLiteral("MainWindow: 退出前要问的修改都已保存，直接退出"));
            withdrawQuitBoxes();
            finishQuit();
            return;
        }
        box->setText(tr("这些修改还没有保存：\n%1\n退出前先保存吗？").arg(bulleted(work)));
        box->setInformativeText(
            tr("保存：写进录制库后再退出；录制库被其他程序占用时会一直再试，程序保持打开。\n放弃：丢掉以上这些修改，直接退出。"));
    };
    fill();
    if (!unsavedQuestion)
        return;
    connect(&WaitingWrites::instance(), &WaitingWrites::changed, box, fill);
    connect(box, &QDialog::finished, this, [this, box] {
        const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
        disconnect(&WaitingWrites::instance(), nullptr, box, nullptr);
        unsavedQuestion = nullptr;
        if (answer == QMessageBox::Save) {
            saveThenQuit();
        } else if (answer == QMessageBox::Discard) {
            discardThenQuit();
        } else {
            logInfo(QStringLiteral("MainWindow: 退出已取消，未保存的修改留着"));
            quitEndsProgram = false;
        }
    });
    // Opened from a turn of its own: the road that asked (a menu's action, a close event, the
    // session manager) has returned by then.
    QMetaObject::invokeMethod(box, &QDialog::open, Qt::QueuedConnection);
}

void QuitController::saveThenQuit()
{
    WaitingWrites& waiting = WaitingWrites::instance();
    quitLost.clear();
    waiting.setQuiet(true);
    const QMetaObject::Connection lost = connect(&waiting, &WaitingWrites::lost, this, [this](const QString& words) {
        quitLost << words;
    });
    waiting.storeNow();
    if (!quitLost.isEmpty()) {
        disconnect(lost);
        stopQuitForLoss();
        return;
    }
    if (waiting.isEmpty()) {
        disconnect(lost);
        waiting.setQuiet(false);
        finishQuit();
        return;
    }
    disconnect(lost);
    // The program stays while the database is held: it tries again, and quits once all is stored.
    logInfo(QStringLiteral("MainWindow: 退出前保存 · 录制库暂时写不进去，再试 · %1").arg(listed(waiting.describe())));
    auto* notice = new QMessageBox(QMessageBox::Information, tr("正在保存"), QString(), QMessageBox::NoButton, deps.window);
    notice->setObjectName(QStringLiteral("quitSavingNotice"));
    notice->setTextFormat(Qt::PlainText);
    QPushButton* discard = notice->addButton(tr("放弃并退出"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("quitSavingDiscard"));
    QPushButton* stay = notice->addButton(tr("不退出"), QMessageBox::RejectRole);
    stay->setObjectName(QStringLiteral("quitSavingStay"));
    notice->setEscapeButton(stay);
    notice->setDefaultButton(stay);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    quitSavingNotice = notice;
    if (!quitRetry) {
        quitRetry = new QTimer(deps.window);
        quitRetry->setObjectName(QStringLiteral("quitRetryTimer"));
        quitRetry->setInterval(kQuitRetryMs);
        connect(quitRetry, &QTimer::timeout, this, &QuitController::retryBeforeQuit);
    }
    const auto fill = [this, notice] {
        const QStringList work = WaitingWrites::instance().describe();
        if (work.isEmpty()) {
            logInfo(QStringLiteral("MainWindow: 退出前的修改都已保存，退出"));
            quitRetry->stop();
            withdrawQuitBoxes();
            WaitingWrites::instance().setQuiet(false);
            finishQuit();
            return;
        }
        notice->setText(tr("录制库暂时写不进去（可能正被其他程序占用），这些修改还没有保存：\n%1").arg(bulleted(work)));
        notice->setInformativeText(tr("程序会一直再试，全部保存后自动退出。"));
    };
    fill();
    connect(&waiting, &WaitingWrites::changed, notice, fill);
    connect(notice, &QDialog::finished, this, [this, notice, discard] {
        disconnect(&WaitingWrites::instance(), nullptr, notice, nullptr);
        quitSavingNotice = nullptr;
        quitRetry->stop();
        WaitingWrites::instance().setQuiet(false);
        if (notice->clickedButton() == discard) {
            discardThenQuit();
            return;
        }
        // What waits stays with its page, which tries on by itself.
        logInfo(QStringLiteral("MainWindow: 不退出了，没保存的修改留着，继续在后台再试"));
        quitEndsProgram = false;
    });
    quitRetry->start();
    QMetaObject::invokeMethod(notice, &QDialog::open, Qt::QueuedConnection);
}

void QuitController::retryBeforeQuit()
{
    WaitingWrites& waiting = WaitingWrites::instance();
    quitLost.clear();
    const QMetaObject::Connection lost = connect(&waiting, &WaitingWrites::lost, this, [this](const QString& words) {
        quitLost << words;
    });
    waiting.storeNow();
    disconnect(lost);
    if (!quitLost.isEmpty())
        stopQuitForLoss();
}

void QuitController::stopQuitForLoss()
{
    // Something could never be stored (what it belonged to went): its page has said what, and the
    // program stays so that the user sees it.
    if (quitRetry)
        quitRetry->stop();
    WaitingWrites::instance().setQuiet(false);
    withdrawQuitBoxes();
    quitEndsProgram = false;
    const QString words = listed(quitLost);
    logWarning(QStringLiteral("MainWindow: 退出前保存未完成，不退出 · 存不进去：%1").arg(words));
    deps.tell(tr("没有退出：这些修改存不进去了（见页面上的说明）：%1").arg(words));
}

void QuitController::withdrawQuitBoxes()
{
    for (QPointer<QDialog>* slot : { &unsavedQuestion, &quitSavingNotice }) {
        QDialog* shown = slot->data();
        *slot = nullptr;
        if (!shown)
            continue;
        disconnect(&WaitingWrites::instance(), nullptr, shown, nullptr);
        disconnect(shown, nullptr, this, nullptr);
        shown->close();
    }
}

void QuitController::discardThenQuit()
{
    const QStringList dropped = WaitingWrites::instance().dropAll();
    logWarning(QStringLiteral("MainWindow: 退出前放弃未保存的修改 · %1").arg(listed(dropped)));
    finishQuit();
}

void QuitController::finishQuit()
{
    const bool byClose = !quitEndsProgram;
    quitEndsProgram = false;
    if (byClose) {
        unsavedSettled = true;
        deps.closeWindow();
        unsavedSettled = false;
        return;
    }
    quitting = true;
    if (deps.endProgram)
        deps.endProgram();
}

void QuitController::quitOnSignal()
{
    if (signalQuitRunning)
        return;
    signalQuitRunning = true;
    // No one is there to answer: a question that stands is withdrawn.
    withdrawQuitBoxes();
    if (quitRetry)
        quitRetry->stop();
    quitEndsProgram = true;
    const int deadlineMs = deps.signalDeadlineMs ? deps.signalDeadlineMs() : 4000;
    WaitingWrites& waiting = WaitingWrites::instance();
    waiting.setQuiet(true);
    waiting.storeNow();
    if (waiting.isEmpty()) {
        logInfo(QStringLiteral("MainWindow: 收到退出信号，没有待保存的修改，退出"));
        finishQuit();
        return;
    }
    logWarning(QStringLiteral("MainWindow: 收到退出信号，录制库暂时写不进去，%1 毫秒内再试 · %2")
                   .arg(deadlineMs)
                   .arg(listed(waiting.describe())));
    signalDeadline.setRemainingTime(deadlineMs);
    auto* retry = new QTimer(deps.window);
    retry->setObjectName(QStringLiteral("signalQuitRetryTimer"));
    retry->setInterval(kSignalRetryMs);
    connect(retry, &QTimer::timeout, this, [this, retry, deadlineMs] {
        WaitingWrites& writes = WaitingWrites::instance();
        writes.storeNow();
        if (writes.isEmpty()) {
            retry->stop();
            logInfo(QStringLiteral("MainWindow: 退出信号后待保存的修改都已保存，退出"));
            finishQuit();
            return;
        }
        if (!signalDeadline.hasExpired())
            return;
        retry->stop();
        const QStringList dropped = writes.dropAll();
        // Said where it can be read afterwards: the log (and the terminal it was started from).
        logError(QStringLiteral("MainWindow: 收到退出信号，%1 毫秒内录制库仍写不进去（可能正被其他程序占用），以下没有保存，已丢弃：%2")
                     .arg(deadlineMs)
                     .arg(listed(dropped)));
        finishQuit();
    });
    retry->start();
}

void QuitController::commitDataRequested(QSessionManager& manager)
{
    if (!wantsToAsk())
        return;
    // The session manager waits for this handler, which must not wait for the user: the log-out
    // is called off, and the question is asked from a turn of its own. After 保存 (once all is
    // stored) or 放弃 the program ends, so that the next log-out goes through.
    logInfo(QStringLiteral("MainWindow: 注销时有未保存的修改，取消这次注销并询问"));
    manager.cancel();
    QTimer::singleShot(0, this, [this] { request(true); });
}

} // namespace orvanta
