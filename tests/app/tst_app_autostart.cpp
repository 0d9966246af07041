/*
 * Tests the autostart switch and the Exec text of its desktop entry. Paths go through
 * desktopExecValue and back through parseDesktopExecValue, while a real /bin/sh gives a second
 * reading that does not depend on that parser. The switch is tried on entry files under the
 * environment that initTestCase sets up, and cleanup removes their folder after each function and
 * data row. One test copies this executable into an odd folder and starts it there; the
 * ORVANTA_AUTOSTART_CHILD variable makes that copy run AutostartChild, which writes into the
 * parent's autostart folder.
 */
#include "platform/session/Autostart.h"
#include "core/AppIdentity.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta;
using namespace orvanta::platform;

namespace {

// An install folder with every character that means something to a shell or to the entry format.
const QString kUnusualFolder = QStringLiteral("/we ird \"q\" $HOME `id` back\\slash %u 'a' ;|&\ttab\nline");

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// check in the caller.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A failed QVERIFY in here returns from this helper only: the test is marked as failed, but the
// caller goes on.
void writeText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Takes the first Exec= line whatever group it stands in, and returns the value still escaped. A
// text without such a line gives a null string.
QString execLineOf(const QString& entry)
{
    for (const QString& line : entry.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return {};
}

// What a POSIX shell makes of the unescaped Exec text: one word per line of output.
QStringList shellWords(const QString& execValue)
{
    QString text = execValue;
    // Escaped backslashes are parked as \x01 first and restored last. In the text \\n (two
    // backslashes and an n) the pair means one literal backslash; replacing \n first would turn
    // its second half into a line break.
    text.replace(QStringLiteral("\\\\"), QStringLiteral("\x01")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\\t"), QStringLiteral("\t")).replace(QStringLiteral("\\r"), QStringLiteral("\r"));
    text.replace(QStringLiteral("\\s"), QStringLiteral(" ")).replace(QStringLiteral("\x01"), QStringLiteral("\\"));
    // Percent doubling is a layer of its own that a shell knows nothing of, so %%u has to become
    // %u before the shell reads the text.
    text.replace(QStringLiteral("%%"), QStringLiteral("%"));
    QProcess sh;
    // The text joins the command as it is, so a badly quoted $(id) or ; would be acted on and
    // change the words. printf ends each word with NUL, which no path can hold, so a newline
    // inside a path does not split it.
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\0' ") + text});
    sh.waitForFinished(5000);
    QStringList words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0));
    // The last word ends with NUL too, so split leaves an empty piece after it. Empty output also
    // splits into one empty piece, so there is something to remove even when the shell fails.
    words.removeLast();
    return words;
}

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void execValueRoundTrip_data();
    void execValueRoundTrip();
    void malformedExecValues_data();
    void malformedExecValues();
    void onAndOff();
    void foreignEntriesCountAsOff_data();
    void foreignEntriesCountAsOff();
    void unwritableFolderFails();
    void unusualInstallPath();

private:
    std::unique_ptr<test::TestEnv> m_env;
};

// What the copy that unusualInstallPath starts does, in the folder of autostart entries the test
// hands it.
class AutostartChild : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void childEnable();

private:
    std::unique_ptr<test::TestEnv> m_env;
};

void TestAutostart::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    applyApplicationIdentity(false);
}

// Gives the next function or row a start without an entry. The folder is worked out afresh from
// autoStartEntryPath(), so a test that changes XDG_CONFIG_HOME has to put it back before it ends.
void TestAutostart::cleanup()
{
    QDir(QFileInfo(autoStartEntryPath()).absolutePath()).removeRecursively();
}

void TestAutostart::execValueRoundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/opt/orvanta/Orvanta";
    QTest::newRow("spaces") << "/home/me/My Programs/Orvanta";
    QTest::newRow("quotes") << "/home/me/\"quoted\" 'single'/Orvanta";
    QTest::newRow("dollar and backtick") << "/home/me/$HOME/$(id)/`id`/Orvanta";
    QTest::newRow("backslashes") << "/home/me/back\\slash\\\\two/Orvanta";
    QTest::newRow("percent field codes") << "/home/me/%u %U %%/Orvanta";
    QTest::newRow("control characters") << "/home/me/tab\there/new\nline/cr\rx/Orvanta";
    QTest::newRow("leading blank") << " /odd/Orvanta";
    QTest::newRow("all at once") << kUnusualFolder + "/Orvanta";
}

void TestAutostart::execValueRoundTrip()
{
    QFETCH(QString, path);
    const QString value = desktopExecValue({path});
    // One line in the file, whatever the path holds.
    QVERIFY(!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')));
    QCOMPARE(parseDesktopExecValue(value), std::optional<QStringList>(QStringList {path}));
    // A shell, which is how launchers read quoted Exec arguments, sees one literal word.
    QCOMPARE(shellWords(value), QStringList {path});
}

void TestAutostart::malformedExecValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("unterminated quote") << "\"/opt/orvanta/Orvanta";
    QTest::newRow("field code") << "\"/opt/orvanta/Orvanta\" %U";
    // Fails at the outer layer: the value holds \a, which is not one of the string escapes \s, \n,
    // \t, \r and \\.
    QTest::newRow("unknown string escape") << "\"/opt/orvanta/Orv\\anta\"";
    QTest::newRow("bad escape inside quotes") << "\"/opt/orvanta/\\\\Orvanta\"";
    QTest::newRow("reserved character unquoted") << "/opt/orvanta/Orvanta;rm";
    QTest::newRow("text glued to the quote") << "\"/opt/orvanta/Orvanta\"x";
}

void TestAutostart::malformedExecValues()
{
    QFETCH(QString, value);
    QVERIFY(!parseDesktopExecValue(value));
}

void TestAutostart::onAndOff()
{
    const QString entry = m_env->home() + QStringLiteral("/.config/autostart/Orvanta.desktop");
    QCOMPARE(autoStartEntryPath(), entry);
    QVERIFY(autoStartSupported());
    QVERIFY(!autoStartEnabled());

    QString error;
    QVERIFY(setAutoStartEnabled(true, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(autoStartEnabled());
    const QString text = readText(entry);
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
    // The entry must hold the program's path as its single word, with no arguments.
    QCOMPARE(parseDesktopExecValue(execLineOf(text)),
             std::optional<QStringList>(QStringList {QCoreApplication::applicationFilePath()}));

    QVERIFY(setAutoStartEnabled(false, &error));
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(!autoStartEnabled());
    // Switching off when nothing is there succeeds.
    QVERIFY(setAutoStartEnabled(false, &error));

    // XDG_CONFIG_HOME decides where the entry goes.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (m_env->root() + QStringLiteral("/elsewhere")).toUtf8());
    QVERIFY(setAutoStartEnabled(true));
    QVERIFY(QFileInfo::exists(m_env->root() + QStringLiteral("/elsewhere/autostart/Orvanta.desktop")));
    QVERIFY(setAutoStartEnabled(false));
    // Later tests and cleanup find the entry through this variable.
    qputenv("XDG_CONFIG_HOME", saved);
}

void TestAutostart::foreignEntriesCountAsOff_data()
{
    const QString self = desktopExecValue({QCoreApplication::applicationFilePath()});
    QTest::addColumn<QString>("entry");
    QTest::newRow("another path") << "[Desktop Entry]\nType=Application\nExec=" + desktopExecValue({"/opt/other/Orvanta"})
            + "\n";
    QTest::newRow("path without quotes")
        << "[Desktop Entry]\nType=Application\nExec=" + QCoreApplication::applicationFilePath() + " --x\n";
    // This row and the ones after it carry the program's own path, so a wrong path cannot be why
    // they count as off.
    QTest::newRow("with an argument") << "[Desktop Entry]\nExec=" + self + " \"--minimized\"\n";
    QTest::newRow("hidden") << "[Desktop Entry]\nExec=" + self + "\nHidden=true\n";
    QTest::newRow("switched off") << "[Desktop Entry]\nExec=" + self + "\nX-GNOME-Autostart-enabled=false\n";
    QTest::newRow("exec in another group") << "[Desktop Action x]\nExec=" + self + "\n";
}

void TestAutostart::foreignEntriesCountAsOff()
{
    QFETCH(QString, entry);
    writeText(autoStartEntryPath(), entry);
    QVERIFY(!autoStartEnabled());
    // Switching on rewrites the entry to name this program.
    QVERIFY(setAutoStartEnabled(true));
    QVERIFY(autoStartEnabled());
    // Matters for the "another path" row: the old Exec line must be replaced, not kept beside the
    // new one.
    QVERIFY(!readText(autoStartEntryPath()).contains(QStringLiteral("/opt/other")));
}

void TestAutostart::unwritableFolderFails()
{
    // A file where the autostart folder should be: neither root nor anyone can write the entry.
    writeText(m_env->home() + QStringLiteral("/.config/autostart"), QStringLiteral("x"));
    QString error;
    QVERIFY(!setAutoStartEnabled(true, &error));
    QCOMPARE(error, QStringLiteral("写入启动项失败（自启动文件夹不可写）"));
    QVERIFY(!autoStartEnabled());
    // cleanup removes a folder and would leave this plain file, which would then block the entry
    // of the next test.
    QFile::remove(m_env->home() + QStringLiteral("/.config/autostart"));
}

void TestAutostart::unusualInstallPath()
{
    const QString copy = m_env->root() + kUnusualFolder + QStringLiteral("/tst_app_autostart");
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    // QFile::copy carries the permissions over, so the copy can be executed.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Hands over this process's config folder, so the entry the child writes is the one read back
    // below.
    env.insert(QStringLiteral("ORVANTA_AUTOSTART_CHILD"), qEnvironmentVariable("XDG_CONFIG_HOME"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The argument makes Qt Test run childEnable alone; initTestCase still runs before it.
    child.start(copy, {QStringLiteral("childEnable")});
    QVERIFY(child.waitForFinished(15000));
    // The exit code counts failed functions, so 0 means the child's checks held; otherwise its
    // merged output is shown.
    QVERIFY2(child.exitCode() == 0, child.readAll().constData());

    const QString exec = execLineOf(readText(autoStartEntryPath()));
    QCOMPARE(parseDesktopExecValue(exec), std::optional<QStringList>(QStringList {copy}));
    QCOMPARE(shellWords(exec), QStringList {copy});
    // For this program the entry names a different path: off.
    QVERIFY(!autoStartEnabled());
}

void AutostartChild::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    // Comes after the child's own TestEnv is built, so that the parent's folder is the one in
    // force when childEnable runs.
    qputenv("XDG_CONFIG_HOME", qgetenv("ORVANTA_AUTOSTART_CHILD"));
    applyApplicationIdentity(false);
}

void AutostartChild::childEnable()
{
    QVERIFY(setAutoStartEnabled(true));
    QVERIFY(autoStartEnabled());
}

// The copy runs the child's part alone: no function of the test is skipped on either side.
ORVANTA_TEST_ENTRY(argc, argv)
{
    // Must exist before the tests run, because they ask for applicationFilePath().
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet("ORVANTA_AUTOSTART_CHILD")) {
        // With the variable set, unusualInstallPath is not run, so a copy never starts another
        // copy.
        AutostartChild child;
        return ::orvanta::test::runTests(&child, argc, argv);
    }
    TestAutostart test;
    return ::orvanta::test::runTests(&test, argc, argv);
}
#include "tst_app_autostart.moc"
