// The real program under a private X server: its window shows the themed canvas of the theme
// stored in the settings, and start-up logs the anti-aliasing it set.
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

using namespace orvanta;

namespace
{

// Blocks for up to 5 s and returns the trimmed standard output. A tool that cannot start gives an
// empty string, which the polling caller takes as "nothing yet".
QString runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

// Runs one copied binary once per row, each time with a home folder of its own, so the settings
// and log of one row cannot reach the next.
class TestAppTheme : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowShowsTheStoredTheme_data();
    void windowShowsTheStoredTheme();

private:
    test::TestEnv m_env;
    QString m_binary;
};

void TestAppTheme::initTestCase()
{
    QVERIFY(m_env.isValid());
    // A copy outside any build folder, so the program runs as a normal (not development) build.
    m_binary = m_env.root() + QStringLiteral("/opt/orvanta/Orvanta");
    // QFile::copy creates no folders, so the target's folder must exist first. The copy keeps the
    // permissions of the source and stays executable.
    QVERIFY(QDir().mkpath(QFileInfo(m_binary).absolutePath()));
    QVERIFY(QFile::copy(qEnvironmentVariable("ORVANTA_BINARY"), m_binary));
}

void TestAppTheme::windowShowsTheStoredTheme_data()
{
    QTest::addColumn<QString>("themeMode"); // null: nothing stored
    QTest::addColumn<QString>("canvas");
    QTest::newRow("default light") << QString() << "#f7f8f9";
    QTest::newRow("stored dark") << "dark"
                                 << "#15181c";
}

void TestAppTheme::windowShowsTheStoredTheme()
{
    QFETCH(QString, themeMode);
    QFETCH(QString, canvas);
    const QString home = m_env.root() + QStringLiteral("/profiles/") + QString::fromLatin1(QTest::currentDataTag());
    const QString data = home + QStringLiteral("/.local/share/NorvQt/Orvanta");
    const QString run = home + QStringLiteral("/run");
    QVERIFY(QDir().mkpath(data) && QDir().mkpath(run));
    QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The XDG base directory rules demand that the runtime folder be open to its owner alone.
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A null mode writes no file at all, which tests the built-in default. Otherwise the file is
    // closed at the end of this block, so its content is on disk before the program starts.
    if (!themeMode.isNull()) {
        QFile config(data + QStringLiteral("/config.ini"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[ui]\nthemeMode=" + themeMode.toUtf8() + "\n");
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inherited values would spoil the run: the XDG folders would lead away from the home made
    // above, and ORVANTA_FONT_AA could ask for something other than the gray the log check
    // expects.
    for (const char* var : { "QT_QPA_PLATFORM", "ORVANTA_DEV", "ORVANTA_FONT_AA", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    // Nothing creates this socket, so the program cannot reach the session bus of whoever runs the
    // test.
    env.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(m_binary, {});
    QVERIFY(program.waitForStarted(5000));

    QString window;
    // Polls until the window is mapped. The search may print several ids, one per line; the first
    // is kept in window for the grab below.
    QTRY_VERIFY_WITH_TIMEOUT(!(window = runTool(QStringLiteral("xdotool"),
                                   { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--class"), QStringLiteral("^Orvanta$") })
                                            .section(QLatin1Char('\n'), 0, 0))
                                  .isEmpty(),
        15000);
    // The content panel under the empty middle of the status strip, just above the panel's
    // bottom border: the canvas token of the stored theme.
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            // In a window 600 pixels high this reads row 589, ten above the last row, 599. A
            // failed grab gives an empty name, which matches no canvas, so the comparison simply
            // tries again until its time runs out.
            const QImage image = QGuiApplication::primaryScreen()->grabWindow(window.toULongLong()).toImage();
            return image.isNull() ? QString() : image.pixelColor(image.width() / 2, image.height() - 11).name();
        }(),
        canvas, 10000);
    // Read once, without polling: the line must already be in the log when the canvas colour has
    // matched.
    QFile log(data + QStringLiteral("/logs/app.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(
        QString::fromUtf8(log.readAll()).contains(QStringLiteral("[INF] Font AA · gray · FreeType 引擎=由本程序启用")));
    // A check that fails earlier returns before this point; the destructor of QProcess then kills
    // the program.
    program.kill();
    program.waitForFinished(5000);
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestAppTheme)

#include "tst_app_theme.moc"
