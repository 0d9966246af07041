// The tray on an X server with openbox and an XEmbed tray (trayer): no tray host at first, the
// icon docking when the tray appears, the tooltip texts, the menu in each recording state, the
// icon variants, clicks on the docked icon, balloons, and the tray going away.
#include "ui/overlays/HudKeys.h"
#include "ui/overlays/OrvantaTray.h"

#include "support/TestEnv.h"
#include "support/TrayDesktop.h"
#include "support/XvfbServer.h"
#include "ui/kit/IconFactory.h"

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QMenu>
#include <QtTest>

#include <algorithm>

using namespace orvanta;
using services::RecordingState;

namespace {

// Looks at OrvantaTray from inside the process: the QSystemTrayIcon, its menu and the actions are
// found by object name, then read or triggered directly. The tray host's life runs through four
// tests that share m_docked and must keep their order: no host, docking, balloon, host killed. The
// tests in between build trays of their own and set the development variable they need before
// construction. The entry point prepares the X server, the window manager and the environment
// before QApplication exists.
QSystemTrayIcon* iconOf(OrvantaTray& tray) { return tray.findChild<QSystemTrayIcon*>(QStringLiteral("orVantaSystemTrayIcon")); }

// The menu's entries as shown: visible actions by text, separators as "-", disabled ones in [].
QStringList entries(QMenu* menu)
{
    QStringList out;
    for (QAction* action : menu->actions()) {
        // Hidden actions stay in QMenu::actions(); without this the resume entry would be listed
        // even while no resume is offered.
        if (!action->isVisible())
            continue;
        if (action->isSeparator())
            out << QStringLiteral("-");
        else
            out << (action->isEnabled() ? action->text() : QStringLiteral("[%1]").arg(action->text()));
    }
    return out;
}

// Finds a window by its class name, because Qt's balloon class is private and has no public header
// to cast to. Gives the first visible match, or null.
QWidget* visibleTopLevel(const char* className)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String(className))
            return w;
    }
    return nullptr;
}

} // namespace

// Holds the two things that outlast a single test: the desktop with its tray program, and the tray
// that docks in it.
class TestTrayXembed : public QObject {
    Q_OBJECT
public:
    explicit TestTrayXembed(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void init();
    void cleanup();
    void noTrayHostNoBalloon();
    void docksWhenTheTrayAppears();
    void tooltip_data();
    void tooltip();
    void menuInEachState_data();
    void menuInEachState();
    void entriesEmitTheirSignals();
    void extensionHookAddsEntriesBeforeQuit();
    void iconVariants();
    void balloonWhileTheTrayIsThere();
    void trayKilled();

private:
    // Not owned; null when a needed program is not installed, and then init() skips each test.
    test::TrayDesktop* m_desktop;
    // One tray for the steps that follow the tray host's life.
    std::unique_ptr<OrvantaTray> m_docked;
};

// Runs before each test and each data row, so a development variable set by one row does not reach
// the next.
void TestTrayXembed::init()
{
    if (!m_desktop)
        QSKIP("Xvfb, xdotool, openbox or trayer is not installed");
    qunsetenv("ORVANTA_DEV");
}

// The extension is static and would reach the trays of later tests. Clearing it here also covers a
// test that stopped halfway, leaving a hook that refers to a local variable.
void TestTrayXembed::cleanup() { OrvantaTray::setMenuExtension({}); }

void TestTrayXembed::noTrayHostNoBalloon()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    m_docked = std::make_unique<OrvantaTray>();
    // isVisible() tells whether the tray was asked to show, isAvailable() whether a host is there
    // to show it. Without a host the first is true after show() and the second stays false.
    QVERIFY(!m_docked->isVisible());
    m_docked->show();
    QVERIFY(m_docked->isVisible());
    QVERIFY(!m_docked->isAvailable());
    QVERIFY(!m_docked->showMessage(QStringLiteral("标题"), QStringLiteral("正文")));
    // Gives a balloon that should not exist the time to appear.
    QTest::qWait(300);
    QVERIFY(!visibleTopLevel("QBalloonTip"));
}

void TestTrayXembed::docksWhenTheTrayAppears()
{
    QVERIFY(m_docked);
    QString error;
    QVERIFY2(m_desktop->startTray(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    QVERIFY(m_docked->isAvailable());
    // The icon has no geometry until the host has taken it in, so a non-empty one means it is
    // docked.
    QTRY_VERIFY_WITH_TIMEOUT(!iconOf(*m_docked)->geometry().isEmpty(), 10000);
}

// The rows pair an input state with the full expected text, so a change in wording or line order
// shows up here.
void TestTrayXembed::tooltip_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("key"); // the registered start/stop key; "-" leaves the default
    const int idle = int(RecordingState::Idle);
    QTest::newRow("idle") << false << idle << QString() << QString() << "Orvanta · 就绪（Ctrl+Shift+R 开始）" << "-";
    QTest::newRow("idle, another key") << false << idle << QString() << QString() << "Orvanta · 就绪（Ctrl+Shift+F9 开始）"
                                       << "Ctrl+Shift+F9";
    // An empty string makes an empty key sequence, and the hint in brackets disappears altogether.
    QTest::newRow("idle, no key registered") << true << idle << QString() << QString() << "[Dev] Orvanta · 就绪" << "";
    QTest::newRow("idle dev") << true << idle << QString() << QString() << "[Dev] Orvanta · 就绪（Ctrl+Alt+Shift+R 开始）" << "-";
    // The longest form has three lines: the state, the file name without its folder, then the
    // note.
    QTest::newRow("idle after a recording with a note")
        << false << idle << "/home/u/视频/录制 1.mp4" << "AI 正在录制"
        << "Orvanta · 就绪（Ctrl+Shift+R 开始）\n最近：录制 1.mp4\nAI 正在录制" << "-";
    QTest::newRow("starting") << false << int(RecordingState::Starting) << QString() << QString() << "Orvanta · 启动中…" << "-";
    QTest::newRow("recording, last path not shown")
        << false << int(RecordingState::Recording) << "/tmp/a.mp4" << QString() << "Orvanta · ● 录制中" << "-";
    QTest::newRow("paused dev") << true << int(RecordingState::Paused) << QString() << QString()
                                << "[Dev] Orvanta · ⏸ 已暂停（Ctrl+Alt+Shift+P 继续）" << "-";
    // A %1 in the note would be replaced if the note passed through a further QString::arg(), so
    // it must come out unchanged.
    QTest::newRow("stopping with a note holding %1 and markup")
        << false << int(RecordingState::Stopping) << QString() << "<b>%1</b> & Codex"
        << "Orvanta · 正在保存…\n<b>%1</b> & Codex" << "-";
}

void TestTrayXembed::tooltip()
{
    QFETCH(bool, dev);
    QFETCH(int, state);
    QFETCH(QString, lastPath);
    QFETCH(QString, note);
    QFETCH(QString, expected);
    QFETCH(QString, key);
    // Set before the tray is constructed; init() takes it away again for the next row.
    if (dev)
        qputenv("ORVANTA_DEV", "1");
    OrvantaTray tray;
    if (key != QLatin1String("-"))
        tray.setStartStopKey(QKeySequence(key, QKeySequence::PortableText));
    tray.setLastRecordingPath(lastPath);
    tray.setStatusNote(note);
    tray.setRecordingState(RecordingState(state));
    QCOMPARE(tray.recordingState(), RecordingState(state));
    QCOMPARE(iconOf(tray)->toolTip(), expected);
    // Qt's tooltip label takes a text for rich text only by its first line, which is ours: the
    // note and the file name show as the text they are.
    QVERIFY(!Qt::mightBeRichText(iconOf(tray)->toolTip()));
    // An empty note takes its line away again.
    tray.setStatusNote(QString());
    QVERIFY(!iconOf(tray)->toolTip().endsWith(QLatin1Char('\n')));
    // With a note there is one line break less than before. The row with a recording and a note
    // expects two breaks, so one is left, before the file name.
    QCOMPARE(iconOf(tray)->toolTip().count(QLatin1Char('\n')), expected.count(QLatin1Char('\n')) - (note.isEmpty() ? 0 : 1));
}

// The square brackets are put there by entries() for disabled actions; they are not part of the
// menu's text.
void TestTrayXembed::menuInEachState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("entry");
    QTest::newRow("idle") << int(RecordingState::Idle) << "新建录制（&N）";
    QTest::newRow("starting") << int(RecordingState::Starting) << "[启动中…]";
    QTest::newRow("recording") << int(RecordingState::Recording) << "停止录制（&S）";
    QTest::newRow("paused") << int(RecordingState::Paused) << "停止录制（&S）（已暂停）";
    QTest::newRow("stopping") << int(RecordingState::Stopping) << "[正在保存…]";
}

void TestTrayXembed::menuInEachState()
{
    QFETCH(int, state);
    QFETCH(QString, entry);
    OrvantaTray tray;
    QMenu* menu = iconOf(tray)->contextMenu();
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QStringLiteral("orVantaTrayMenu"));
    // Through Recording first, so that Idle is a change back as well.
    tray.setRecordingState(RecordingState::Recording);
    tray.setRecordingState(RecordingState(state));
    QCOMPARE(entries(menu), (QStringList{"显示主窗口（&S）", "-", entry, "打开录制目录（&O）", "-", "退出（&Q）"}));
    QAction* newRecording = menu->findChild<QAction*>(QStringLiteral("orVantaTrayNewRecordingAction"));
    QVERIFY(newRecording);
    // The action keeps its start/stop shortcut in each of the states, also when its text says stop
    // or it is disabled.
    QCOMPARE(newRecording->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    // The resume entry appears in the same place in every state.
    tray.setAiResumeAvailable(true);
    QVERIFY(tray.isAiResumeAvailable());
    // Resume goes between the show entry and the first separator, so the entries after it move
    // down by one.
    QCOMPARE(entries(menu).mid(0, 3), (QStringList{"显示主窗口（&S）", "继续 AI 录制（&C）", "-"}));
    tray.setAiResumeAvailable(false);
    QVERIFY(!tray.isAiResumeAvailable());
}

void TestTrayXembed::entriesEmitTheirSignals()
{
    OrvantaTray tray;
    // The resume entry is hidden by default, so it is offered first to be triggered like the
    // others.
    tray.setAiResumeAvailable(true);
    // The order matters: the position of an entry here is also the position of its spy, and index
    // 2 is used again at the end.
    const QList<QPair<const char*, void (OrvantaTray::*)()>> wiring{
        {"orVantaTrayShowAction", &OrvantaTray::showMainWindowRequested},
        {"orVantaTrayResumeAiAction", &OrvantaTray::resumeAiRecordingRequested},
        {"orVantaTrayNewRecordingAction", &OrvantaTray::newRecordingRequested},
        {"orVantaTrayOpenOutputDirAction", &OrvantaTray::openOutputDirRequested},
        {"orVantaTrayQuitAction", &OrvantaTray::quitRequested}};
    // A QSignalSpy cannot be copied, so the list holds shared pointers.
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (const auto& [name, signal] : wiring)
        spies << std::make_shared<QSignalSpy>(&tray, signal);
    QMenu* menu = iconOf(tray)->contextMenu();
    for (int i = 0; i < wiring.size(); ++i) {
        QAction* action = menu->findChild<QAction*>(QLatin1String(wiring.at(i).first));
        QVERIFY2(action, wiring.at(i).first);
        action->trigger();
        // Checks all the spies after each trigger. After i = 1 the counts must be 1, 1, 0, 0, 0,
        // so an action that sent a second signal or another entry's signal would fail here.
        for (int j = 0; j < spies.size(); ++j)
            QCOMPARE(spies.at(j)->count(), j <= i ? 1 : 0);
    }
    // The new/stop entry asks the same while a recording runs: the main window decides.
    tray.setRecordingState(RecordingState::Paused);
    menu->findChild<QAction*>(QStringLiteral("orVantaTrayNewRecordingAction"))->trigger();
    // The second request on this spy: the first came from the loop, this one while paused.
    QCOMPARE(spies.at(2)->count(), 2);
}

void TestTrayXembed::extensionHookAddsEntriesBeforeQuit()
{
    OrvantaTray* seen = nullptr;
    OrvantaTray::setMenuExtension([&seen](OrvantaTray* tray, QMenu* menu) {
        seen = tray;
        menu->addAction(QStringLiteral("检查更新"));
    });
    OrvantaTray tray;
    // The hook has already run when the constructor returns, and it was given the tray being
    // built.
    QCOMPARE(seen, &tray);
    // With a hook its entries get a separator of their own before the quit entry, so there are
    // three separators instead of two.
    QCOMPARE(entries(iconOf(tray)->contextMenu()),
             (QStringList{"显示主窗口（&S）", "-", "新建录制（&N）", "打开录制目录（&O）", "-", "检查更新", "-", "退出（&Q）"}));
    // Read while a tray is built: a hook set later reaches only later trays.
    OrvantaTray::setMenuExtension({});
    OrvantaTray plain;
    // actions() also counts the hidden resume entry: show, resume, new, open and quit, plus the
    // separators.
    QCOMPARE(iconOf(plain)->contextMenu()->actions().size(), 7); // five entries, two separators
}

void TestTrayXembed::iconVariants()
{
    const QList<int> sizes{16, 20, 24, 32, 48, 64};
    // Converts to one image format, so that the comparison is about pixels and not about how they
    // are stored.
    const auto pixels = [](const QIcon& icon, int size) {
        return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // Returns an empty string on success and otherwise what differed. The QCOMPARE macros leave
    // only the function they stand in, so the comparison is made by the callers.
    const auto check = [&](bool dev, RecordingState state) {
        if (dev)
            qputenv("ORVANTA_DEV", "1");
        else
            qunsetenv("ORVANTA_DEV");
        OrvantaTray tray;
        tray.setRecordingState(state);
        const QIcon icon = iconOf(tray)->icon();
        QList<int> available;
        for (const QSize& s : icon.availableSizes())
            available << s.width();
        // The order of availableSizes() is not relied on; sorted, the list can be compared with
        // the expected one as a whole.
        std::sort(available.begin(), available.end());
        if (available != sizes)
            return QStringLiteral("sizes");
        // Each state other than Idle takes the recording plate, so also Paused and Stopping.
        const bool recording = state != RecordingState::Idle;
        for (const int size : sizes) {
            QPixmap expected = recording
                ? IconFactory::brandMark(size, IconFactory::brandPlateRecording(), IconFactory::brandMarkRecording())
                : IconFactory::brandMark(size, IconFactory::brandPlate(), IconFactory::brandForeground(),
                                         IconFactory::brandPlateAlt());
            // The badge goes on top of the finished mark, whichever plate it has.
            if (dev)
                expected = IconFactory::withDevBadge(expected);
            if (pixels(icon, size) != expected.toImage().convertToFormat(QImage::Format_ARGB32))
                return QStringLiteral("pixels at %1").arg(size);
        }
        return QString();
    };
    QCOMPARE(check(false, RecordingState::Idle), QString());
    QCOMPARE(check(false, RecordingState::Recording), QString());
    QCOMPARE(check(false, RecordingState::Stopping), QString());
    QCOMPARE(check(true, RecordingState::Idle), QString());
    QCOMPARE(check(true, RecordingState::Paused), QString());
    // The variants differ where a person sees them: the recording plate and the badge.
    QVERIFY(IconFactory::brandPlateRecording() != IconFactory::brandPlate());
    const QPixmap plain = IconFactory::brandMark(32, IconFactory::brandPlate(), IconFactory::brandForeground());
    QVERIFY(IconFactory::withDevBadge(plain).toImage() != plain.toImage());

    // Idle right after construction changes nothing, not even the icon.
    qunsetenv("ORVANTA_DEV");
    OrvantaTray tray;
    const qint64 key = iconOf(tray)->icon().cacheKey();
    tray.setRecordingState(RecordingState::Idle);
    // An unchanged cache key means that no newly drawn icon was set, which comparing pixels could
    // not tell.
    QCOMPARE(iconOf(tray)->icon().cacheKey(), key);
}

void TestTrayXembed::balloonWhileTheTrayIsThere()
{
    // Relies on the tray docked earlier; run on its own, this test fails here.
    QVERIFY(m_docked && m_docked->isAvailable());
    QVERIFY(m_docked->showMessage(QStringLiteral("全局热键未生效"), QStringLiteral("Ctrl+Alt+Shift+R 被其他程序占用"),
                                  QSystemTrayIcon::Warning, 5000));
    QWidget* balloon = nullptr;
    // The balloon is a window of this process, so it can be looked up among the top-level widgets.
    QTRY_VERIFY_WITH_TIMEOUT((balloon = visibleTopLevel("QBalloonTip")) != nullptr, 10000);
    QStringList texts;
    for (QLabel* label : balloon->findChildren<QLabel*>())
        texts << label->text();
    QVERIFY2(texts.contains(QStringLiteral("全局热键未生效")), qPrintable(texts.join(QLatin1Char('|'))));
    // Takes it away now instead of leaving it on screen until its 5000 ms are over.
    balloon->hide();
}

void TestTrayXembed::trayKilled()
{
    QVERIFY(m_docked);
    m_desktop->killTray();
    QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    // Losing the host does not undo show(): the tray still counts as shown, but is unavailable and
    // refuses balloons again.
    QVERIFY(m_docked->isVisible());
    QVERIFY(!m_docked->isAvailable());
    QVERIFY(!m_docked->showMessage(QStringLiteral("标题"), QStringLiteral("正文")));
    // The last test that uses the shared tray destroys it, while the application is still running.
    m_docked.reset();
}

// Missing programs lead to skipped tests, but a server or window manager that is installed and
// fails to start ends the run with 1.
ORVANTA_TEST_ENTRY(argc, argv)
{
    test::TestEnv env;
    test::XvfbServer xvfb;
    // Stays null without the programs; the test object gets that null and init() skips on it.
    std::unique_ptr<test::TrayDesktop> desktop;
    const bool haveX = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
        && test::TrayDesktop::missingPrograms().isEmpty();
    if (haveX) {
        QString error;
        if (!xvfb.start(&error)) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
        desktop = std::make_unique<test::TrayDesktop>();
        if (!desktop->startWindowManager(&error)) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
    }
    // Must be set before QApplication, which loads the platform plugin as it is constructed.
    qputenv("QT_QPA_PLATFORM", haveX ? "xcb" : "offscreen");
    // No session bus: the tray takes the XEmbed path.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Declared after the server and the desktop, so it is destroyed before them and lets go of the
    // display while the X server is still there.
    QApplication app(argc, argv);
    TestTrayXembed test(desktop.get());
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_tray_xembed.moc"
