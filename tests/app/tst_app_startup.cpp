// Runs the real Orvanta program under a private X server with private homes.
#include "core/AppIdentity.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QLibraryInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvanta;

namespace {

const QString kFontEnabledHere = QStringLiteral(
    "Font AA · gray · FreeType 引擎=由本程序启用（ORVANTA_FONT_AA=gray|cleartype，缺省 gray）");
const QString kFontNotEnabled = QStringLiteral(
    "FreeType 引擎=未启用（显式 cleartype 或外部已设 QT_QPA_PLATFORM）（ORVANTA_FONT_AA=gray|cleartype，缺省 gray）");

int startupModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QString readStartupText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString runStartupTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(15000); // xdotool's --sync waits for the window manager, late on a busy machine
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Everything under `root`: relative path, size and modification time.
QStringList snapshot(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // The running window saves its own layout a moment after any change (minimised,
        // restored): that is the first copy's state, not a trace of a second start. Files
        // made or removed still show up as entries, so directory times add nothing.
        // The running copy's log grows with its own doings (the window minimised and shown
        // again): what was added to it is checked on its own.
        if (fi.isDir() || fi.fileName() == QStringLiteral("window-memory.json") || fi.fileName() == QStringLiteral("app.log"))
            continue;
        out << QStringLiteral("%1 %2 %3")
                   .arg(fi.filePath().mid(root.size()))
                   .arg(fi.size())
                   .arg(fi.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

// One started copy of the program with its output collected.
struct Run {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    QString text()
    {
        output += process->readAllStandardOutput();
        return QString::fromUtf8(output);
    }
    bool waitFor(const QString& needle, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!text().contains(needle)) {
            if (timer.elapsed() > timeoutMs || process->state() == QProcess::NotRunning)
                return text().contains(needle);
            process->waitForReadyRead(100);
        }
        return true;
    }
    void stop()
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->kill();
        process->waitForFinished(5000);
    }
    ~Run() { stop(); }
};

// The D-Bus and keyring daemons whose environment names `home`: the ones a program started
// with that home launched, whatever their parent is now.
QList<qint64> daemonsOf(const QString& home)
{
    QList<qint64> out;
    const QByteArray needle = "HOME=" + QFile::encodeName(home);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        if (!number)
            continue;
        const QString name = readStartupText(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
        if (!name.startsWith(QLatin1String("dbus-")) && !name.startsWith(QLatin1String("gnome-keyring")))
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(needle))
            out << id;
    }
    return out;
}

} // namespace

class TestAppStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstStartThenSecondStart();
    void developmentCopyRunsBeside();
    void closingTheWindowQuitsCleanly();
    void restartAfterCrash();
    void simultaneousStartsLeaveOne();
    void startsWithAndWithoutRuntimeFolderLeaveOne();
    void dataFolderOfAnotherUserIsNeverUsed();
    void dataFolderModeIsRestored();
    void launchesNoBusWithoutOne();
    void leftoversAreSweptAtStart();
    void startupLines_data();
    void startupLines();

private:
    // A private HOME with its XDG folders under the test's root.
    QProcessEnvironment profile(const QString& name) const;
    std::unique_ptr<Run> start(const QString& binary, const QProcessEnvironment& env) const;
    QStringList visibleWindows() const;
    static QString dataPath(const QProcessEnvironment& env, const QString& appName);

    std::unique_ptr<test::TestEnv> m_env;
    test::XvfbServer m_xvfb;
    QProcess m_windowManager;
    QString m_normalBinary;
    QString m_devBinary;
    std::unique_ptr<Run> m_first;
    QProcessEnvironment m_mainProfile;
};

void TestAppStartup::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    const QString binary = qEnvironmentVariable("ORVANTA_BINARY");
    QVERIFY2(QFileInfo(binary).isExecutable(), "ORVANTA_BINARY must name the built program");
    QString error;
    QVERIFY2(m_xvfb.start(&error), qPrintable(error));
    // A window manager, so that minimising and raising mean what they mean on a desktop.
    m_windowManager.start(QStringLiteral("openbox"), {});
    QVERIFY(m_windowManager.waitForStarted(5000));

    // The test's own build folder may or may not look like a development build; copies make
    // both kinds certain.
    m_normalBinary = m_env->root() + QStringLiteral("/opt/orvanta/Orvanta");
    m_devBinary = m_env->root() + QStringLiteral("/src/build/Orvanta");
    QVERIFY(!looksLikeDevBuildPath(m_normalBinary));
    QVERIFY(looksLikeDevBuildPath(m_devBinary));
    for (const QString& copy : {m_normalBinary, m_devBinary}) {
        QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
        QVERIFY(QFile::copy(binary, copy));
    }
    m_mainProfile = profile(QStringLiteral("main"));
}

void TestAppStartup::cleanupTestCase()
{
    m_first.reset();
    m_windowManager.kill();
    m_windowManager.waitForFinished(3000);
    m_xvfb.stop();
}

QProcessEnvironment TestAppStartup::profile(const QString& name) const
{
    const QString base = m_env->root() + QStringLiteral("/profiles/") + name;
    QDir().mkpath(base + QStringLiteral("/home"));
    QDir().mkpath(base + QStringLiteral("/run"));
    QFile::setPermissions(base + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A user's first start: nothing of the other tests' set-up either, such as the media plugin
    // registry they share.
    for (const char* var : {"QT_QPA_PLATFORM", "ORVANTA_DEV", "ORVANTA_FONT_AA", "LC_ALL", "LC_MESSAGES", "LANGUAGE",
                            "XDG_CONFIG_HOME", "XDG_DATA_HOME", "GST_REGISTRY_1_0"})
        env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("HOME"), base + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/run"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("DISPLAY"), m_xvfb.display());
    // No session bus: the credential check answers at once instead of starting one.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + base + QStringLiteral("/no-bus"));
    return env;
}

QString TestAppStartup::dataPath(const QProcessEnvironment& env, const QString& appName)
{
    return env.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share/NorvQt/") + appName;
}

std::unique_ptr<Run> TestAppStartup::start(const QString& binary, const QProcessEnvironment& env) const
{
    auto run = std::make_unique<Run>();
    run->process->setProcessEnvironment(env);
    run->process->setProcessChannelMode(QProcess::MergedChannels);
    run->process->start(binary, {});
    return run;
}

QStringList TestAppStartup::visibleWindows() const
{
    return runStartupTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--class"), QStringLiteral("^Orvanta")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestAppStartup::firstStartThenSecondStart()
{
    m_first = start(m_normalBinary, m_mainProfile);
    QVERIFY2(m_first->waitFor(QStringLiteral("Orvanta v1.0.0 启动完成")), qPrintable(m_first->text()));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows().size(), 1, 10000);
    const QString window = visibleWindows().constFirst();

    const QString data = dataPath(m_mainProfile, QStringLiteral("Orvanta"));
    QCOMPARE(startupModeOf(data), 0700);
    QVERIFY(QFileInfo::exists(data + QStringLiteral("/config.ini")));
    QVERIFY(QFileInfo(m_mainProfile.value(QStringLiteral("HOME")) + QStringLiteral("/Videos/Orvanta")).isDir());
    const QString log = readStartupText(data + QStringLiteral("/logs/app.log"));
    QVERIFY(log.contains(QStringLiteral("[INF] Identity · dev=0 · appName=Orvanta · dataPath=") + data + '\n'));
    QVERIFY(log.contains(QStringLiteral("[INF] Orvanta v1.0.0 启动完成\n")));
    QVERIFY(log.contains(kFontEnabledHere));
    // Qt's own buttons read Chinese beside the program's texts whatever the system's locale.
    QVERIFY(log.contains(QStringLiteral("Qt translations · loaded · ")) && log.contains(QStringLiteral("/qtbase_zh_CN.qm")));
    // The single-instance lines come before the log file exists: standard output only.
    QVERIFY(m_first->text().contains(QStringLiteral("SingleInstance · 主实例 · listening · Orvanta.SingleInstance.v1")));
    QVERIFY(!log.contains(QStringLiteral("SingleInstance")));
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(data + QStringLiteral("/orvanta.db"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        QCOMPARE(q.value(0).toInt(), 7);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    // Minimise the window, then start again: the later start hands over and leaves no trace.
    // Each start must do so; the time bound goes to the fastest of up to three, since a start of
    // the program's 200-odd libraries on a busy machine can take seconds on its own, while a
    // hand-over that waits (or runs any of the start-up) is slow every time.
    // The first start sets up the playback back-end on a thread of its own, after its window
    // shows: GStreamer writes its plugin registry into the new home then. Only what comes after
    // is the later starts' doing.
    const QString registry = m_mainProfile.value(QStringLiteral("HOME")) + QStringLiteral("/.cache/gstreamer-1.0/registry.x86_64.bin");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(registry), 60000);
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 3 && fastest >= 2500; ++attempt) {
        runStartupTool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), window});
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows().size(), 0, 5000);
        const QStringList before = snapshot(m_mainProfile.value(QStringLiteral("HOME")));
        const qint64 logBefore = QFileInfo(data + QStringLiteral("/logs/app.log")).size();

        QElapsedTimer timer;
        timer.start();
        auto second = start(m_normalBinary, m_mainProfile);
        QVERIFY(second->process->waitForFinished(10000));
        fastest = std::min(fastest, timer.elapsed());
        QCOMPARE(second->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->process->exitCode(), 0);
        QVERIFY(second->text().contains(
            QStringLiteral("SingleInstance · Orvanta.SingleInstance.v1 已有实例在运行，已转发 activate，本进程退出")));

        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(), QStringList {window}, 5000);
        const QStringList after = snapshot(m_mainProfile.value(QStringLiteral("HOME")));
        QStringList changed;
        for (const QString& entry : after)
            if (!before.contains(entry))
                changed << QStringLiteral("+ ") + entry;
        for (const QString& entry : before)
            if (!after.contains(entry))
                changed << QStringLiteral("- ") + entry;
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
        // Nothing of a start and nothing of the hand-over reached the log.
        const QString added = QString::fromUtf8(readText(data + QStringLiteral("/logs/app.log")).toUtf8().mid(logBefore));
        for (const char* line : { "Identity · ", "启动完成", "SingleInstance" })
            QVERIFY2(!added.contains(QString::fromUtf8(line)), qPrintable(added));
    }
    QVERIFY2(fastest < 2500, qPrintable(QStringLiteral("fastest hand-over %1 ms").arg(fastest)));
    QCOMPARE(m_first->process->state(), QProcess::Running);
}

void TestAppStartup::developmentCopyRunsBeside()
{
    QVERIFY(m_first && m_first->process->state() == QProcess::Running);
    auto dev = start(m_devBinary, m_mainProfile);
    QVERIFY2(dev->waitFor(QStringLiteral("Orvanta v1.0.0 启动完成")), qPrintable(dev->text()));
    QVERIFY(dev->text().contains(QStringLiteral("SingleInstance · 主实例 · listening · Orvanta.SingleInstance.v1.dev")));
    const QString devData = dataPath(m_mainProfile, QStringLiteral("Orvanta-Dev"));
    QCOMPARE(startupModeOf(devData), 0700);
    QVERIFY(readStartupText(devData + QStringLiteral("/logs/app.log"))
                .contains(QStringLiteral("Identity · dev=1 · appName=Orvanta-Dev · dataPath=") + devData));
    QVERIFY(QFileInfo(m_mainProfile.value(QStringLiteral("HOME")) + QStringLiteral("/Videos/Orvanta-Dev")).isDir());
    const QString run = m_mainProfile.value(QStringLiteral("XDG_RUNTIME_DIR"));
    QVERIFY(QFileInfo::exists(run + QStringLiteral("/Orvanta.SingleInstance.v1")));
    QVERIFY(QFileInfo::exists(run + QStringLiteral("/Orvanta.SingleInstance.v1.dev")));
    QCOMPARE(m_first->process->state(), QProcess::Running);
    QCOMPARE(dev->process->state(), QProcess::Running);
}

void TestAppStartup::closingTheWindowQuitsCleanly()
{
    QVERIFY(m_first && m_first->process->state() == QProcess::Running);
    QVERIFY(!visibleWindows().isEmpty());
    // Alt+F4 makes the window manager ask the focused window to close, as a user would. A toast
    // of the program may be up beside the main window and be the one closed first; closing the
    // main window must end the program, not leave it running with nothing on screen.
    QStringList windows;
    QDeadlineTimer deadline(60000);
    while (m_first->process->state() != QProcess::NotRunning && !deadline.hasExpired()
           && !(windows = visibleWindows()).isEmpty()) {
        runStartupTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.constFirst()});
        runStartupTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
        m_first->process->waitForFinished(5000);
    }
    QVERIFY2(m_first->process->waitForFinished(10000) || m_first->process->state() == QProcess::NotRunning,
             qPrintable(QStringLiteral("still running; visible: ") + visibleWindows().join(QLatin1Char(' '))));
    QCOMPARE(m_first->process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_first->process->exitCode(), 0);
    // The guard was destroyed on the way out and took its socket with it.
    QVERIFY(!QFileInfo::exists(m_mainProfile.value(QStringLiteral("XDG_RUNTIME_DIR"))
                               + QStringLiteral("/Orvanta.SingleInstance.v1")));
}

void TestAppStartup::restartAfterCrash()
{
    const QProcessEnvironment env = profile(QStringLiteral("crash"));
    const QString socket = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/Orvanta.SingleInstance.v1");
    {
        auto crashed = start(m_normalBinary, env);
        QVERIFY(crashed->waitFor(QStringLiteral("启动完成")));
        crashed->stop();
    }
    QVERIFY(QFileInfo::exists(socket));
    auto restarted = start(m_normalBinary, env);
    QVERIFY2(restarted->waitFor(QStringLiteral("启动完成")), qPrintable(restarted->text()));
    QVERIFY(restarted->text().contains(QStringLiteral("SingleInstance · 主实例 · listening")));
    QVERIFY(!restarted->text().contains(QStringLiteral("listen 失败")));
    // It really serves the socket: a further start hands over to it.
    auto third = start(m_normalBinary, env);
    QVERIFY(third->process->waitForFinished(5000));
    QCOMPARE(third->process->exitCode(), 0);
    QCOMPARE(restarted->process->state(), QProcess::Running);
}

void TestAppStartup::simultaneousStartsLeaveOne()
{
    const QProcessEnvironment env = profile(QStringLiteral("race"));
    auto a = start(m_normalBinary, env);
    auto b = start(m_normalBinary, env);
    QTRY_VERIFY_WITH_TIMEOUT(a->process->state() == QProcess::NotRunning || b->process->state() == QProcess::NotRunning,
                             10000);
    Run& gone = a->process->state() == QProcess::NotRunning ? *a : *b;
    Run& kept = &gone == a.get() ? *b : *a;
    QCOMPARE(gone.process->exitCode(), 0);
    QVERIFY(gone.text().contains(QStringLiteral("已有实例在运行")));
    QVERIFY(kept.waitFor(QStringLiteral("启动完成")));
    QCOMPARE(kept.process->state(), QProcess::Running);
}

void TestAppStartup::startsWithAndWithoutRuntimeFolderLeaveOne()
{
    // su, ssh or cron start the program without XDG_RUNTIME_DIR: another socket path, the same
    // data folder.
    const QProcessEnvironment env = profile(QStringLiteral("runtime"));
    auto first = start(m_normalBinary, env);
    QVERIFY2(first->waitFor(QStringLiteral("启动完成")), qPrintable(first->text()));
    const QString data = dataPath(env, QStringLiteral("Orvanta"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + QStringLiteral("/mcp-bridge.token")), 60000); // the start can take long on a busy machine
    const QByteArray token = readStartupText(data + QStringLiteral("/mcp-bridge.token")).toUtf8();

    QProcessEnvironment bare = env;
    bare.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    auto second = start(m_normalBinary, bare);
    QVERIFY(second->process->waitForFinished(10000));
    QCOMPARE(second->process->exitCode(), 0);
    QVERIFY2(second->text().contains(QStringLiteral("已有实例在运行，已转发 activate，本进程退出")),
        qPrintable(second->text()));
    QVERIFY(!second->text().contains(QStringLiteral("主实例")));
    QCOMPARE(first->process->state(), QProcess::Running);
    QCOMPARE(readStartupText(data + QStringLiteral("/mcp-bridge.token")).toUtf8(), token);
}

void TestAppStartup::dataFolderOfAnotherUserIsNeverUsed()
{
    if (::getuid() != 0)
        QSKIP("needs root to make a folder of another user");
    // The data folder is a link to a folder of the user nobody, open to everyone.
    QTemporaryDir theirs(QStringLiteral("/tmp/orvanta-theirs-XXXXXX"));
    QVERIFY(theirs.isValid());
    QVERIFY(::chmod(QFile::encodeName(theirs.path()).constData(), 0777) == 0);
    QVERIFY(::chown(QFile::encodeName(theirs.path()).constData(), 65534, 65534) == 0);
    QProcessEnvironment env = profile(QStringLiteral("theirs"));
    // On a display the refusal is also shown in a message box that waits for a click.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString data = dataPath(env, QStringLiteral("Orvanta"));
    QVERIFY(QDir().mkpath(QFileInfo(data).path()));
    QVERIFY(QFile::link(theirs.path(), data));

    auto run = start(m_normalBinary, env);
    QVERIFY(run->process->waitForFinished(10000));
    QCOMPARE(run->process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process->exitCode(), 1);
    QVERIFY2(run->text().contains(QStringLiteral("Orvanta 无法使用数据文件夹：文件夹 %1 属于另一个用户").arg(data)),
        qPrintable(run->text()));
    QCOMPARE(QDir(theirs.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(startupModeOf(theirs.path()), 0777);
}

void TestAppStartup::dataFolderModeIsRestored()
{
    const QProcessEnvironment env = profile(QStringLiteral("mode"));
    const QString data = dataPath(env, QStringLiteral("Orvanta"));
    QVERIFY(QDir().mkpath(data));
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 0500) == 0);
    auto run = start(m_normalBinary, env);
    QVERIFY2(run->waitFor(QStringLiteral("已改回 0700")), qPrintable(run->text()));
    QCOMPARE(startupModeOf(data), 0700);
    QVERIFY(readStartupText(data + QStringLiteral("/logs/app.log"))
                .contains(QStringLiteral("[WRN] Application · 数据文件夹 %1 的权限是 0500，已改回 0700\n").arg(data)));
}

// A writer killed mid-write leaves its temporary file, a removal cut short its purging tree: the
// next start finishes both, and touches nothing else.
void TestAppStartup::leftoversAreSweptAtStart()
{
    const QProcessEnvironment env = profile(QStringLiteral("leftovers"));
    const QString data = dataPath(env, QStringLiteral("Orvanta"));
    const QString tutorials = env.value(QStringLiteral("HOME")) + QStringLiteral("/Videos/Orvanta/tutorials");
    QVERIFY(QDir().mkpath(data) && ::chmod(QFile::encodeName(data).constData(), 0700) == 0);
    QVERIFY(QDir().mkpath(tutorials + QStringLiteral("/tut_a")));
    const qint64 hoursAgo = QDateTime::currentMSecsSinceEpoch() - 2 * 3600 * 1000;
    const QStringList temporaries { data + QStringLiteral("/.config.ini.tmp-5e1f00c2a9b3d417"),
        tutorials + QStringLiteral("/tut_a/.tutorial.json.tmp-77aa01") };
    const QString kept = tutorials + QStringLiteral("/tut_a/.notes.tmp");
    for (const QString& path : temporaries + QStringList { kept }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("half") == 4);
        file.close();
        const struct timespec times[2] = { { time_t(hoursAgo / 1000), 0 }, { time_t(hoursAgo / 1000), 0 } };
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    }
    const QString tree = tutorials + QStringLiteral("/.purging_tut_old_%1").arg(hoursAgo);
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/voice")));
    for (int i = 0; i < 1000; ++i)
        QVERIFY(QFile(tree + QStringLiteral("/voice/%1.wav").arg(i)).open(QIODevice::WriteOnly));

    auto run = start(m_normalBinary, env);
    QVERIFY2(run->waitFor(QStringLiteral("启动清扫：删掉 2 个写到一半的临时文件，删完 1 个上次没删完的目录")),
             qPrintable(run->text().right(900)));
    for (const QString& path : temporaries)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QVERIFY(!QFileInfo::exists(tree));
    QVERIFY(QFileInfo::exists(kept));
}

void TestAppStartup::launchesNoBusWithoutOne()
{
    // As under xvfb-run or ssh -X: a display, no session bus address, no bus socket in the
    // runtime folder. Qt's own D-Bus users (accessibility bridge, tray, theme) and the
    // credential check would make libdbus autolaunch dbus-launch and a dbus-daemon.
    QProcessEnvironment env = profile(QStringLiteral("nobus"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QString home = env.value(QStringLiteral("HOME"));
    auto run = start(m_normalBinary, env);
    QVERIFY2(run->waitFor(QStringLiteral("启动完成")), qPrintable(run->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows().isEmpty(), 10000);
    QTest::qWait(3000); // an autolaunch follows the window within about two seconds
    const QList<qint64> whileRunning = daemonsOf(home);
    run->stop();
    QTest::qWait(500);
    const QList<qint64> afterwards = daemonsOf(home);
    for (qint64 pid : afterwards) // ours (they carry our home): never left to the next test
        ::kill(pid_t(pid), SIGTERM);
    QVERIFY2(whileRunning.isEmpty() && afterwards.isEmpty(), qPrintable(run->text()));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.dbus")));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.local/share/keyrings")));
    QVERIFY(readStartupText(dataPath(env, QStringLiteral("Orvanta")) + QStringLiteral("/logs/app.log"))
                .contains(QStringLiteral("[INF] D-Bus · 没有会话总线，本进程不会自动启动会话总线\n")));
}

void TestAppStartup::startupLines_data()
{
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QTest::addColumn<QString>("fontAa");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("fontLine");
    QTest::addColumn<QString>("translationLine");
    QTest::newRow("chinese locale") << QString() << QString() << "zh_CN.UTF-8" << kFontEnabledHere
                                    << "Qt translations · loaded · " + translations + "/qtbase_zh_CN.qm";
    QTest::newRow("cleartype in capitals with blanks")
        << " CLEARTYPE " << QString() << "en_US.UTF-8" << "Font AA · cleartype · " + kFontNotEnabled
        << "Qt translations · loaded · " + translations + "/qtbase_zh_CN.qm";
    QTest::newRow("prefix of cleartype is gray") << "clear" << QString() << "en_GB.UTF-8" << kFontEnabledHere
                                                 << "Qt translations · loaded · " + translations + "/qtbase_zh_CN.qm";
    QTest::newRow("platform set by the caller") << QString() << "xcb" << "zh_TW.UTF-8" << "Font AA · gray · " + kFontNotEnabled
                                                << "Qt translations · loaded · " + translations + "/qtbase_zh_CN.qm";
}

void TestAppStartup::startupLines()
{
    QFETCH(QString, fontAa);
    QFETCH(QString, platform);
    QFETCH(QString, lang);
    QFETCH(QString, fontLine);
    QFETCH(QString, translationLine);
    QProcessEnvironment env = profile(QStringLiteral("lines-") + QString::fromLatin1(QTest::currentDataTag()));
    if (!fontAa.isNull())
        env.insert(QStringLiteral("ORVANTA_FONT_AA"), fontAa);
    if (!platform.isNull())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("LANG"), lang);
    auto run = start(m_normalBinary, env);
    // Each line reaches the log file whole before it is echoed to standard output.
    QVERIFY2(run->waitFor(QStringLiteral("Qt translations · ")), qPrintable(run->text()));
    const QString log = readStartupText(dataPath(env, QStringLiteral("Orvanta")) + QStringLiteral("/logs/app.log"));
    QVERIFY2(log.contains(QStringLiteral("[INF] ") + fontLine + '\n'), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("[INF] ") + translationLine + '\n'), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestAppStartup)
#include "tst_app_startup.moc"
