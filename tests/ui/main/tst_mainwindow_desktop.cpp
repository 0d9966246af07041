// The real desktop program on private X servers: where its frameless window lands, what lies under
// its rounded corners with and without a compositing manager, the caption buttons under a window
// manager, and quitting by its close button. Read from outside with xdotool and xwininfo, and
// from a root-window grab of this process, which shows on the same display.
#include "platform/x11/CompositingManager.h"
#include "support/RootPicture.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

#include <memory>

using namespace orvanta;

namespace {

// Blocks until the tool ends, ten seconds at most, and hands back its trimmed standard output
// alone. The exit code and error output are dropped, so a missing tool, a failed one and one that
// found nothing all give an empty string, which the polling callers take as "not yet". Without a
// display the tool inherits this process's DISPLAY.
QString runTool(const QString& program, const QStringList& args, const QString& display = QString())
{
    QProcess p;
    if (!display.isEmpty()) {
        // Setting an environment replaces the inherited one whole, so it starts from the system's:
        // PATH and the rest must survive for the tool to be found.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A helper program on the display, ended with the test.
struct Helper {
    QProcess process;
    // Only asks for the start. Callers wait for waitForStarted, and even that says no more than
    // that the process exists: a window mapped or a manager at work has to be waited for
    // separately.
    Helper(const QString& program, const QStringList& args, const QString& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(env);
        process.start(program, args);
    }
    ~Helper()
    {
        // The wait after the kill matters because most tests share one display: a window manager
        // or compositor still alive there would change placement and corners for the next test.
        process.kill();
        process.waitForFinished(3000);
    }
};

struct Geometry {
    QRect rect;
    bool valid = false;
};

// Reads position and size from xwininfo's text. If the window is gone or not there yet, each
// number falls back to -1, and the resulting rectangle equals none of those the tests expect, so a
// polling comparison simply tries again.
Geometry windowGeometry(const QString& id, const QString& display)
{
    const QString info = runTool(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id }, display);
    const auto number = [&](const char* key) {
        // The optional minus sign lets a window partly left of or above the screen be read
        // correctly. That also means -1 can be a real position, which is why validity below rests
        // on the width.
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(key)));
        const QRegularExpressionMatch m = re.match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    Geometry g;
    g.rect = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
    g.valid = g.rect.width() > 0;
    return g;
}

} // namespace

class TestMainWindowDesktop : public QObject
{
    Q_OBJECT
public:
    explicit TestMainWindowDesktop(test::XvfbServer* main) : m_xvfb(main) {}

private slots:
    void initTestCase();
    void freshStartIsCentredAndCornersShowWhatLiesBelow_data();
    void freshStartIsCentredAndCornersShowWhatLiesBelow();
    void placementIsRememberedForTheNextStart();
    void smallScreenLimitsTheSize();
    void captionButtonsUnderAWindowManager();

private:
    // Starts the program (the copy outside the build folder) on `display` with a fresh HOME.
    std::unique_ptr<QProcess> startProgram(const QString& display, const QString& name);
    // The same in the given HOME.
    std::unique_ptr<QProcess> startProgramIn(const QString& display, const QString& home);
    QString waitForWindow(const QString& display);

    // Borrowed: the server belongs to the entry function at the end, where it is declared before
    // this object and so outlives it.
    test::XvfbServer* m_xvfb;
    test::TestEnv m_env;
    // The copy made by initTestCase; every start uses it, not the file named by ORVANTA_BINARY.
    QString m_binary;
    // Numbers the profile folders, so that two starts with the same name do not share a HOME.
    int m_runs = 0;
};

// Puts the program and orvanta-mcp side by side in a folder away from the build. The corner test
// depends on this, as it checks that no development marks are drawn. QFile::copy does not
// overwrite, so the target folder must be new, and it carries the permissions over, which keeps
// the copies executable.
void TestMainWindowDesktop::initTestCase()
{
    QVERIFY(m_env.isValid());
    const QString built = qEnvironmentVariable("ORVANTA_BINARY");
    QVERIFY2(QFileInfo(built).isExecutable(), "ORVANTA_BINARY must name the built program");
    m_binary = m_env.root() + QStringLiteral("/opt/orvanta/Orvanta");
    QVERIFY(QDir().mkpath(QFileInfo(m_binary).absolutePath()));
    QVERIFY(QFile::copy(built, m_binary));
    QVERIFY(QFile::copy(QFileInfo(built).absolutePath() + QStringLiteral("/orvanta-mcp"),
                        QFileInfo(m_binary).absolutePath() + QStringLiteral("/orvanta-mcp")));
}

// The counter makes each HOME new. The corner test runs twice with the same name, giving corners-1
// and corners-2 in a full run, so the second start finds no window placement saved by the first
// and is centred again.
std::unique_ptr<QProcess> TestMainWindowDesktop::startProgram(const QString& display, const QString& name)
{
    return startProgramIn(display, m_env.root() + QStringLiteral("/profiles/%1-%2").arg(name).arg(++m_runs));
}

// Passing the same HOME again lets a later start see what an earlier one saved. Returns without
// waiting for the process to start; a failed start shows up as an empty id from waitForWindow.
std::unique_ptr<QProcess> TestMainWindowDesktop::startProgramIn(const QString& display, const QString& home)
{
    const QString run = home + QStringLiteral("/run");
    QDir().mkpath(run);
    // The XDG rules want the runtime folder open to its owner alone, mode 0700, and libraries may
    // complain about or refuse anything wider.
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // What the caller's session or this process has set must not leak in. XDG_CONFIG_HOME and
    // XDG_DATA_HOME would take precedence over the private HOME, the Wayland and session variables
    // could steer the program away from the X server under test, and ORVANTA_DEV and
    // QT_QPA_PLATFORM would change how it runs.
    for (const char* var : { "QT_QPA_PLATFORM", "ORVANTA_DEV", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_SESSION_TYPE",
                             "WAYLAND_DISPLAY" })
        env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env.insert(QStringLiteral("DISPLAY"), display);
    // A bus address inside the private HOME, where no socket is made here, keeps the program off
    // the session bus of whoever runs the tests.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // Error output is merged in so that readAll gives the program's whole log when no window turns
    // up.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(m_binary, {});
    return process;
}

// Gives the id of the program's single visible window, or an empty string when there is none after
// about a minute or more than one. Callers must check for empty before using the id.
QString TestMainWindowDesktop::waitForWindow(const QString& display)
{
    QStringList ids;
    const auto poll = [&] {
        // The anchored class pattern keeps out windows whose class merely contains the name, and
        // onlyvisible keeps out unmapped helper windows.
        ids = runTool(QStringLiteral("xdotool"),
                      { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                        QStringLiteral("^Orvanta$") },
                      display)
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return ids.size();
    };
    QElapsedTimer clock;
    clock.start();
    while (poll() < 1 && clock.elapsed() < 60000)
        QTest::qWait(200);
    // Exactly one window, and it stays one.
    QTest::qWait(300);
    // Polls afresh, so ids holds the state after the pause: a second window that appeared
    // meanwhile makes the count 2 and the result empty.
    return poll() == 1 ? ids.first() : QString();
}

// Both rows expect the same pixels. The rounded corners must look alike whether they are cut out
// of the window's shape or blended by a compositing manager.
void TestMainWindowDesktop::freshStartIsCentredAndCornersShowWhatLiesBelow_data()
{
    QTest::addColumn<bool>("compositor");
    QTest::newRow("masked corners") << false;
    QTest::newRow("translucent corners under xcompmgr") << true;
}

void TestMainWindowDesktop::freshStartIsCentredAndCornersShowWhatLiesBelow()
{
    QFETCH(bool, compositor);
    const QString display = m_xvfb->display();
    runTool(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), QStringLiteral("#3366AA") }, display);
    const test::RootPicture rootPicture(QColor(0x33, 0x66, 0xAA), display);
    QVERIFY(rootPicture.isValid());
    // A brown terminal under the left part of the screen, the blue root under the right.
    Helper terminal(QStringLiteral("xterm"),
                    { QStringLiteral("-bg"), QStringLiteral("#AA6633"), QStringLiteral("-geometry"),
                      QStringLiteral("100x90+0+0") },
                    display);
    QVERIFY(terminal.process.waitForStarted(5000));
    QString terminalId;
    // A started xterm has no window yet, so the search repeats until one is mapped. The macro
    // evaluates the whole expression on each try, which leaves the last result in terminalId;
    // section keeps the first line if several ids come back.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(terminalId = runTool(QStringLiteral("xdotool"),
                               { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                 QStringLiteral("xterm") },
                               display)
                           .section(QLatin1Char('\n'), 0, 0))
             .isEmpty(),
        20000);
    // Stays null in the masked row. Declared before the program, so the compositor is still there
    // when the program's process object goes.
    std::unique_ptr<Helper> composite;
    if (compositor) {
        composite = std::make_unique<Helper>(QStringLiteral("xcompmgr"), QStringList(), display);
        QVERIFY(composite->process.waitForStarted(5000));
        // The process being up is not enough: the program should find a compositing manager in
        // place when it starts, so wait until the check used here sees one.
        QTRY_VERIFY_WITH_TIMEOUT(platform::compositingManagerRunning(), 30000);
    }

    auto program = startProgram(display, QStringLiteral("corners"));
    const QString id = waitForWindow(display);
    QVERIFY2(!id.isEmpty(), qPrintable(program->readAll()));
    // Centred on the 1920x1080 screen: (1920 - 1330) / 2 = 295 and (1080 - 830) / 2 = 125.
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, display).rect, QRect(295, 125, 1330, 830), 30000);
    // Named after the page; Qt adds the program's name for the desktop's window lists.
    QCOMPARE(runTool(QStringLiteral("xprop"), { QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME") }, display),
             QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"首页 — Orvanta\""));

    const QRect terminalRect = windowGeometry(terminalId, display).rect;
    // The colour checks mean something only if the terminal really lies under the left corners and
    // not the right ones. The two points are the top corner pixels probed below: x is 295 + 1 =
    // 296 on the left and 1624 - 1 = 1623 on the right.
    QVERIFY(terminalRect.contains(QPoint(296, 126)));
    QVERIFY(!terminalRect.contains(QPoint(1623, 126)));

    // Corner pixels just outside the rounded border: what lies below, never black; the border and
    // the title bar just inside.
    const QRect w(295, 125, 1330, 830);
    // QRect's right and bottom are the last pixels inside, here 295 + 1330 - 1 = 1624 and 125 +
    // 830 - 1 = 954. The bottom-right probe is therefore (1623, 953).
    const QList<std::pair<QPoint, QString>> corners = {
        { w.topLeft() + QPoint(1, 1), QStringLiteral("#aa6633") },
        { w.bottomLeft() + QPoint(1, -1), QStringLiteral("#aa6633") },
        { w.topRight() + QPoint(-1, 1), QStringLiteral("#3366aa") },
        { w.bottomRight() + QPoint(-1, -1), QStringLiteral("#3366aa") },
    };
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 is the root, and its grab includes other programs' windows. The picture begins at
    // the screen's origin, so screen coordinates index it directly.
    const auto grab = [&] { return screen->grabWindow(0).toImage(); };
    QImage shot;
    // Leaves its latest grab in shot, which the checks after the wait go on using, so they all
    // look at the same moment. The title bar is tested first, as before it is painted the corner
    // colours could match with no window there.
    const auto settled = [&] {
        shot = grab();
        if (shot.pixelColor(w.center().x(), w.top() + 28).name() != QLatin1String("#e9ebee"))
            return false;
        for (const auto& corner : corners) {
            if (shot.pixelColor(corner.first).name() != corner.second)
                return false;
        }
        return true;
    };
    // The window and, under a compositing manager, its blending come in their own time.
    (void)QTest::qWaitFor(settled, 30000);
    // The wait's own result is dropped on purpose: repeating its conditions on the last grab makes
    // a timeout report the colour actually found.
    QCOMPARE(shot.pixelColor(w.center().x(), w.top() + 28).name(), QStringLiteral("#e9ebee"));
    for (const auto& corner : corners)
        QCOMPARE(shot.pixelColor(corner.first).name(), corner.second);
    QCOMPARE(shot.pixelColor(w.center().x(), w.top()).name(), QStringLiteral("#c4c9d0"));
    QCOMPARE(shot.pixelColor(w.left(), w.center().y()).name(), QStringLiteral("#c4c9d0"));
    // A copy outside the build folder is no development build: neither the title bar's "Dev"
    // badge nor the status strip's "ASR 演示（开发版）" pill, both on the warning tint, is drawn
    // (its speech label reads "ASR 未配置" on the plain surface).
    const QColor warningSoft(0xFB, 0xEE, 0xE4);
    // The lower strip covers rows 954 - 40 = 914 to 953 and so leaves out the border row 954.
    // Scanning all pixels of both strips finds a badge wherever it sits in them.
    for (const QRect& strip : { QRect(w.left(), w.top(), w.width(), 58), QRect(w.left(), w.bottom() - 40, w.width(), 40) }) {
        for (int y = strip.top(); y <= strip.bottom(); ++y) {
            for (int x = strip.left(); x <= strip.right(); ++x)
                QVERIFY2(shot.pixelColor(x, y) != warningSoft, qPrintable(QStringLiteral("warning tint at %1,%2").arg(x).arg(y)));
        }
    }

    // The close button quits: there is no tray here.
    runTool(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(w.right() - 20), QString::number(w.top() + 20), QStringLiteral("click"),
              QStringLiteral("1") },
            display);
    // The click lands at (1604, 145). The exit status comes before the code, because an exit code
    // means nothing after a crash.
    QVERIFY(program->waitForFinished(15000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

// Four starts share one HOME: move, find the place again, maximise, then start maximised and
// restore. Each start relies on what the one before wrote, so the order of the steps is fixed.
void TestMainWindowDesktop::placementIsRememberedForTheNextStart()
{
    const QString display = m_xvfb->display();
    const QString home = m_env.root() + QStringLiteral("/profiles/memory");
    const auto memoryFile = [&] {
        // Searches the whole HOME, so the test need not know the folder. The Hidden flag is needed
        // for the search to enter dot folders. A missing, unreadable or half-written file gives an
        // empty object, and the callers' polling tries again.
        QDirIterator it(home, { QStringLiteral("window-memory.json") }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return QJsonObject();
        QFile file(it.next());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    const auto remembered = [&] {
        // Layouts are kept by screen size. A missing level gives an empty object, whose numbers
        // read as 0 and cannot pass for 100 and 80.
        return memoryFile().value(QStringLiteral("layouts")).toObject().value(QStringLiteral("1920x1080")).toObject();
    };
    // Waiting for the exit keeps the next start from overlapping with this one in the same HOME.
    const auto closeBy = [&](QProcess* program, const QPoint& closeButton) {
        runTool(QStringLiteral("xdotool"),
                { QStringLiteral("mousemove"), QString::number(closeButton.x()), QString::number(closeButton.y()),
                  QStringLiteral("click"), QStringLiteral("1") },
                display);
        return program->waitForFinished(15000) && program->exitCode() == 0;
    };

    // First start: centred; moved away, the new place is written down.
    auto program = startProgramIn(display, home);
    QString id = waitForWindow(display);
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, display).rect, QRect(295, 125, 1330, 830), 30000);
    // No window manager runs at this point, so nothing adjusts the requested position.
    runTool(QStringLiteral("xdotool"), { QStringLiteral("windowmove"), id, QStringLiteral("100"), QStringLiteral("80") },
            display);
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, display).rect, QRect(100, 80, 1330, 830), 30000);
    // Checked while the program still runs, which shows that the move itself is saved and not just
    // the state at quitting.
    QTRY_VERIFY_WITH_TIMEOUT(remembered().value(QStringLiteral("x")).toInt() == 100
                                 && remembered().value(QStringLiteral("y")).toInt() == 80,
                             30000);
    QVERIFY(closeBy(program.get(), QPoint(100 + 1330 - 20, 100)));

    // Second start: where it was left.
    program = startProgramIn(display, home);
    id = waitForWindow(display);
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, display).rect, QRect(100, 80, 1330, 830), 30000);
    // A late correction of the position would slip past the comparison above, which stops at the
    // first match.
    QTest::qWait(500);
    QCOMPARE(windowGeometry(id, display).rect, QRect(100, 80, 1330, 830)); // and stays there
    QVERIFY(closeBy(program.get(), QPoint(100 + 1330 - 20, 100)));

    // Maximised under a window manager, it starts maximised, and restores to the remembered place.
    const auto doubleClickAt = [&display](int y) {
        runTool(QStringLiteral("xdotool"),
                { QStringLiteral("mousemove"), QStringLiteral("700"), QString::number(y), QStringLiteral("click"),
                  QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1") },
                display);
    };
    Helper openbox(QStringLiteral("openbox"), {}, display);
    QVERIFY(openbox.process.waitForStarted(5000));
    // Openbox needs a moment to take over the display after its process starts.
    QTest::qWait(500);
    program = startProgramIn(display, home);
    id = waitForWindow(display);
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, display).rect, QRect(100, 80, 1330, 830), 30000);
    // Row 108 is 28 pixels below the window's top at 80, inside the title bar; once maximised the
    // same spot is row 28.
    doubleClickAt(108);
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, display).rect, QRect(0, 0, 1920, 1080), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(remembered().value(QStringLiteral("max")).toBool(), 30000);
    // Maximising must set the flag without replacing the remembered place by 0, or the restore at
    // the next start would have nowhere to go back to.
    QCOMPARE(remembered().value(QStringLiteral("x")).toInt(), 100);
    QVERIFY(closeBy(program.get(), QPoint(1900, 20)));

    program = startProgramIn(display, home);
    id = waitForWindow(display);
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, display).rect, QRect(0, 0, 1920, 1080), 30000);
    doubleClickAt(28);
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, display).rect, QRect(100, 80, 1330, 830), 30000);
    // Nothing further is read from this HOME, so the program need not quit properly.
    program->kill();
    program->waitForFinished(5000);
}

// Needs a server of its own, as the shared one is 1920x1080. This process is not connected to it,
// so the window is inspected through the tools alone, without a grab.
void TestMainWindowDesktop::smallScreenLimitsTheSize()
{
    test::XvfbServer small(QStringLiteral("1280x720x24"));
    QString error;
    QVERIFY2(small.start(&error), qPrintable(error));
    auto program = startProgram(small.display(), QStringLiteral("small"));
    const QString id = waitForWindow(small.display());
    QVERIFY(!id.isEmpty());
    // 48 and 64 pixels less than the screen, centred.
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(id, small.display()).rect, QRect(24, 32, 1232, 656), 30000);
    program->kill();
    program->waitForFinished(5000);
}

void TestMainWindowDesktop::captionButtonsUnderAWindowManager()
{
    const QString display = m_xvfb->display();
    Helper openbox(QStringLiteral("openbox"), {}, display);
    QVERIFY(openbox.process.waitForStarted(5000));
    QTest::qWait(500);
    auto program = startProgram(display, QStringLiteral("openbox"));
    const QString id = waitForWindow(display);
    QVERIFY(!id.isEmpty());
    QRect w;
    // Only the width is awaited, because the window manager may choose the position. All points
    // below are derived from the w that the last try stored.
    QTRY_VERIFY_WITH_TIMEOUT((w = windowGeometry(id, display).rect).width() == 1330, 30000);
    QScreen* screen = QGuiApplication::primaryScreen();

    // Hovered close button, restored: #9E2430 in the group one pixel in from the top and right,
    // its top-right corner rounded.
    const auto hover = [&](const QPoint& p) {
        runTool(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) },
                display);
    };
    hover(w.topRight() + QPoint(-20, 20));
    QImage shot;
    // The comma expression takes a new grab on each try and keeps the last in shot for the checks
    // that follow.
    QTRY_VERIFY_WITH_TIMEOUT(
        (shot = screen->grabWindow(0).toImage(), shot.pixelColor(w.right() - 20, w.top() + 20).name() == "#9e2430"), 30000);
    // Together with the rounded corner pixel's column this makes the button 46 columns wide, from
    // right - 46 to right - 1, inside the one-pixel border.
    QCOMPARE(shot.pixelColor(w.right() - 46, w.top() + 1).name(), QStringLiteral("#9e2430")); // its left column
    QVERIFY(shot.pixelColor(w.right() - 47, w.top() + 1).name() != QLatin1String("#9e2430")); // the maximise button
    QCOMPARE(shot.pixelColor(w.right() - 20, w.top() + 39).name(), QStringLiteral("#9e2430")); // rows 1 to 39
    QVERIFY(shot.pixelColor(w.right() - 20, w.top() + 40).name() != QLatin1String("#9e2430"));
    QVERIFY(shot.pixelColor(w.right() - 1, w.top() + 1).name() != QLatin1String("#9e2430")); // the rounded corner

    // A double-click on the title maximises: the group takes the very top-right, square.
    runTool(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(w.center().x()), QString::number(w.top() + 28),
              QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1") },
            display);
    QTRY_VERIFY_WITH_TIMEOUT(windowGeometry(id, display).rect == QRect(0, 0, 1920, 1080), 30000);
    // The button has moved with the window's edge while the pointer stayed on the title, so it has
    // to be hovered again.
    hover(QPoint(1900, 20));
    // The maximised window paints its new size in its own time: wait for the whole button.
    QTRY_VERIFY_WITH_TIMEOUT((shot = screen->grabWindow(0).toImage(), shot.pixelColor(1919, 0).name() == "#9e2430"
                                 && shot.pixelColor(1919 - 45, 39).name() == "#9e2430"),
                             30000);
    // Without a border the button covers columns 1874 to 1919, again 46, and rows 0 to 39. Column
    // 1873 and row 40 are the first ones outside.
    QVERIFY(shot.pixelColor(1919 - 46, 0).name() != QLatin1String("#9e2430"));
    QVERIFY(shot.pixelColor(1919, 40).name() != QLatin1String("#9e2430"));

    program->kill();
    program->waitForFinished(5000);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    test::XvfbServer xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    // Qt picks its platform and display when QApplication is constructed, so the server must be up
    // and both variables set before that. The server is declared first and so also outlives the
    // application's connection to it.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", xvfb.display().toUtf8());
    QApplication app(argc, argv);
    TestMainWindowDesktop test(&xvfb);
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_mainwindow_desktop.moc"
