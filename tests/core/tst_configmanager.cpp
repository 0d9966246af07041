#include "core/ConfigManager.h"
#include "support/NoFiles.h"
#include "support/StreamCapture.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using orvanta::ConfigManager;
using orvanta::test::StreamCapture;

namespace {

// The file's bytes as they are on disk: a second QSettings in this process would answer from
// the cache it shares with the first and never show whether anything was written.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestConfigManager : public QObject {
    Q_OBJECT
private slots:
    void beforeLoadUsesDefaultsAndDropsWrites();
    void writesReachDiskAtOnce();
    void removeAndReload();
    void damagedFileIsLeftAsItIs();
    void damagedShapesAreNeverWritten_data();
    void damagedShapesAreNeverWritten();
    void notRegularFileIsNotWaitedOn();
    void notRegularShapesAreKept_data();
    void notRegularShapesAreKept();
    void sameValuesWriteNothing();
    void linkAtTheNameKeepsItsTarget_data();
    void linkAtTheNameKeepsItsTarget();
    void failedWriteIsToldOnce();
    void typedValuesReadBack();
};

void TestConfigManager::beforeLoadUsesDefaultsAndDropsWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue("storage/outputDir", "/from/file");
    }
    ConfigManager cfg;
    QCOMPARE(cfg.value("storage/outputDir", "dflt").toString(), QStringLiteral("dflt"));
    cfg.setValue("storage/outputDir", "/lost");
    cfg.load(path);
    QCOMPARE(cfg.value("storage/outputDir").toString(), QStringLiteral("/from/file"));
}

void TestConfigManager::writesReachDiskAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    ConfigManager cfg;
    cfg.load(path);
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    cfg.setValue("recording/ai/autoSummary", true);
    QVERIFY2(bytesOf(path).contains("[recording]\nai\\autoSummary=true\n"), bytesOf(path).constData());
    cfg.setValue("mcp/enabled", false);
    QVERIFY2(bytesOf(path).contains("[mcp]\nenabled=false\n"), bytesOf(path).constData());
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // A batch reaches the disk whole when the call returns.
    cfg.setValues({ { QStringLiteral("privacy/localOnlyMode"), true }, { QStringLiteral("ui/closeToTray"), false } });
    QVERIFY2(bytesOf(path).contains("[privacy]\nlocalOnlyMode=true\n"), bytesOf(path).constData());
    QVERIFY2(bytesOf(path).contains("[ui]\ncloseToTray=false\n"), bytesOf(path).constData());
}

void TestConfigManager::removeAndReload()
{
    QTemporaryDir dir;
    ConfigManager cfg;
    cfg.load(dir.filePath("a.ini"));
    cfg.setValue("ui/themeMode", "dark");
    cfg.setValue("ui/scale", 2);
    cfg.remove("ui/doesNotExist");
    cfg.remove("ui/themeMode");
    QVERIFY(!cfg.value("ui/themeMode").isValid());
    QCOMPARE(bytesOf(dir.filePath("a.ini")), QByteArray("[ui]\nscale=2\n"));
    cfg.load(dir.filePath("b.ini"));
    cfg.setValue("ui/themeMode", "light");
    QCOMPARE(bytesOf(dir.filePath("b.ini")), QByteArray("[ui]\nthemeMode=light\n"));
    QCOMPARE(bytesOf(dir.filePath("a.ini")), QByteArray("[ui]\nscale=2\n"));
}

void TestConfigManager::damagedFileIsLeftAsItIs()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const QByteArray damaged("[storage\noutputDir=/from/file\nno equals sign here\n");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    StreamCapture out(STDOUT_FILENO);
    {
        ConfigManager cfg;
        cfg.load(path);
        QCOMPARE(cfg.value("storage/outputDir", "dflt").toString(), QStringLiteral("dflt"));
        cfg.setValue("ui/themeMode", "dark"); // kept for this run only
        QCOMPARE(cfg.value("ui/themeMode").toString(), QStringLiteral("dark"));
        cfg.setValue("ui/a/b", 1);
        cfg.setValues({ { QStringLiteral("ui/c"), 2 } });
        QCOMPARE(cfg.value("ui/c").toInt(), 2);
        cfg.remove("ui/a");
        QVERIFY(!cfg.value("ui/a/b").isValid());
    }
    const QString log = out.take();
    QCOMPARE(bytesOf(path), damaged);
    QCOMPARE(
        log.count(QStringLiteral("[WRN] ConfigManager · %1 无法解析，本次使用默认设置，文件保持原样").arg(path)), 1);
}

void TestConfigManager::damagedShapesAreNeverWritten_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QString>("why");
    QByteArray noise(8192, Qt::Uninitialized);
    quint32 state = 0x2545F491u; // fixed bytes: the same file every run
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    QTest::newRow("8 KiB of noise") << noise << "含有 NUL 字节";
    QTest::newRow("noise, [[[broken and a 1 MiB line")
        << noise + "\n[[[broken\nkey=value\n" + QByteArray(1 << 20, 'x') + "\n" << "含有 NUL 字节";
    QTest::newRow("header without ]") << QByteArray("[library\naiTagBackfillV1=false\n") << "无法解析";
    QTest::newRow("NUL in a key") << QByteArray("[ui]\nthe\0meMode=dark\n", 22) << "含有 NUL 字节";
    // Both parse without complaint; a rewrite would drop the NUL and everything after it in the
    // value, or put U+FFFD where the bytes were.
    QTest::newRow("NUL in a value") << QByteArray("[storage]\noutputDir=/rec") + '\0' + "ordings\n[ui]\nthemeMode=dark\n"
                                    << "含有 NUL 字节";
    QTest::newRow("invalid UTF-8 in a value")
        << QByteArray("[storage]\noutputDir=/home/\xC4\xE3\xBA\xC3/\xff\xfe\n[ui]\nthemeMode=dark\n") << "不是有效的 UTF-8 文本";
}

// Whatever ran first, a damaged file is never rewritten: through ten starts (the recordings folder
// asked before and after the load, the one-time tagging of AI recordings written) and a change
// on the settings page it stays byte for byte what it was, each start warns once, and the values
// written meanwhile are answered from memory.
void TestConfigManager::damagedShapesAreNeverWritten()
{
    QFETCH(QByteArray, damaged);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(damaged), damaged.size());
    }
    StreamCapture out(STDOUT_FILENO);
    for (int start = 0; start < 10; ++start) {
        ConfigManager cfg;
        QCOMPARE(cfg.value("storage/outputDir", "dflt").toString(), QStringLiteral("dflt"));
        cfg.load(path);
        QVERIFY(cfg.isDamaged());
        QCOMPARE(cfg.value("storage/outputDir", "dflt").toString(), QStringLiteral("dflt"));
        if (!cfg.value("library/aiTagBackfillV1", false).toBool())
            cfg.setValue("library/aiTagBackfillV1", true);
        QVERIFY(cfg.value("library/aiTagBackfillV1").toBool());
        if (start == 9) {
            cfg.setValues({ { QStringLiteral("ui/themeMode"), QStringLiteral("light") }, { QStringLiteral("ui/closeToTray"), false } });
            QCOMPARE(cfg.value("ui/themeMode").toString(), QStringLiteral("light"));
            cfg.remove("ui/closeToTray");
        }
        QVERIFY2(bytesOf(path) == damaged, qPrintable(QStringLiteral("start %1").arg(start + 1)));
    }
    const QString log = out.take();
    QCOMPARE(log.count(QStringLiteral("[WRN] ConfigManager · %1 %2，本次使用默认设置，文件保持原样").arg(path, why)), 10);
}

// A FIFO at the file's name is not waited on: the start goes on with defaults.
void TestConfigManager::notRegularFileIsNotWaitedOn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    StreamCapture out(STDOUT_FILENO);
    ConfigManager cfg;
    cfg.load(path);
    QVERIFY(cfg.isDamaged());
    cfg.setValue("ui/themeMode", "dark");
    QCOMPARE(cfg.value("ui/themeMode").toString(), QStringLiteral("dark"));
    QVERIFY(out.take().contains(QStringLiteral("ConfigManager · %1 不是普通文件").arg(path)));
}

void TestConfigManager::notRegularShapesAreKept_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("why");
    QTest::newRow("folder") << "folder" << "这是一个文件夹";
    QTest::newRow("link to an endless file") << "zero" << "不是普通文件";
    QTest::newRow("17 MiB") << "big" << "文件太大";
}

// Each shape is named in the one warning; nothing is written over it.
void TestConfigManager::notRegularShapesAreKept()
{
    QFETCH(QString, shape);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    QByteArray before;
    if (shape == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (shape == "zero") {
        QVERIFY(orvanta::test::linkToEndless(path));
    } else {
        before = "[ui]\nthemeMode=dark\n#" + QByteArray(17 << 20, 'x') + "\n";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(before), before.size());
    }
    StreamCapture out(STDOUT_FILENO);
    ConfigManager cfg;
    cfg.load(path);
    QVERIFY(cfg.isDamaged());
    cfg.setValue("ui/themeMode", "light");
    QCOMPARE(cfg.value("ui/themeMode").toString(), QStringLiteral("light"));
    const QString log = out.take();
    QCOMPARE(log.count(QStringLiteral("ConfigManager · %1 %2，本次使用默认设置").arg(path, why)), 1);
    if (shape == "big")
        QVERIFY(bytesOf(path) == before);
}

// A start that sets what the file holds already (the one-time tagging of AI recordings, a page
// saving what it showed) leaves the user's comments, CRLF line ends and repeated keys as they
// are; only a real change rewrites the file.
void TestConfigManager::sameValuesWriteNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const QByteArray written("; my settings\r\n[library]\r\naiTagBackfillV1=true\r\n\r\n; theme\r\n[ui]\r\n"
                             "themeMode=light\r\nthemeMode=dark\r\nscale=2\r\nname=\"a b\"\r\n");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(written), written.size());
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    {
        ConfigManager cfg;
        cfg.load(path);
        QVERIFY(!cfg.isDamaged());
        QCOMPARE(cfg.value("ui/themeMode").toString(), QStringLiteral("dark"));
        cfg.setValue("library/aiTagBackfillV1", true);
        cfg.setValues({ { QStringLiteral("ui/themeMode"), QStringLiteral("dark") }, { QStringLiteral("ui/scale"), 2 },
            { QStringLiteral("ui/name"), QStringLiteral("a b") } });
        cfg.remove("ui/absent");
        cfg.remove("absentGroup");
        QCOMPARE(bytesOf(path), written);
        QCOMPARE(QFileInfo(path).lastModified(), modified);

        cfg.setValue("ui/scale", 3);
        QVERIFY2(bytesOf(path).contains("scale=3"), bytesOf(path).constData());
    }
}

void TestConfigManager::linkAtTheNameKeepsItsTarget_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("config.ini") << "config.ini";
    QTest::newRow("the update's settings file") << "Orvanta.conf";
}

// A settings file that is a link to a file of the user's own (a dotfiles repository): its values
// are read through the link, and a change replaces the link with a file of its own; the target's
// bytes and mode stay as they were, and no lock file is left anywhere.
void TestConfigManager::linkAtTheNameKeepsItsTarget()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString target = dir.filePath("dotfiles/settings.ini");
    const QByteArray targetBytes("[recording]\nfps=30\n[ui]\nthemeMode=dark\n");
    QVERIFY(QDir(dir.path()).mkpath("dotfiles"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(targetBytes), targetBytes.size());
    }
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const QString path = dir.filePath(name);
    QVERIFY(QFile::link(target, path));

    ConfigManager cfg;
    cfg.load(path);
    QVERIFY(!cfg.isDamaged());
    QCOMPARE(cfg.value("recording/fps").toInt(), 30);
    cfg.setValue("recording/fps", 60); // 帧率
    QCOMPARE(bytesOf(target), targetBytes);
    struct stat targetInfo {
    };
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &targetInfo), 0);
    QCOMPARE(int(targetInfo.st_mode & 07777), 0640);
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QCOMPARE(bytesOf(path), QByteArray("[recording]\nfps=60\n\n[ui]\nthemeMode=dark\n"));
    for (const QString& folder : { dir.path(), dir.filePath("dotfiles") }) {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& entry : names)
            QVERIFY2(!entry.endsWith(QStringLiteral(".lock")) && !entry.contains(QStringLiteral(".tmp-")), qPrintable(entry));
    }
    // A second start reads what was written.
    ConfigManager again;
    again.load(path);
    QCOMPARE(again.value("recording/fps").toInt(), 60);
    QCOMPARE(again.value("ui/themeMode").toString(), QStringLiteral("dark"));
}

// A change that cannot reach the disk is told once per reason; the values stay for the run.
void TestConfigManager::failedWriteIsToldOnce()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("data");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/config.ini";
    ConfigManager cfg;
    cfg.load(path);
    QVERIFY(QDir(folder).removeRecursively());
    StreamCapture out(STDOUT_FILENO);
    cfg.setValue("ui/themeMode", "dark");
    cfg.setValue("ui/scale", 2);
    const QString log = out.take();
    QCOMPARE(log.count(QStringLiteral("[WRN] ConfigManager · 设置没能保存 · 无法写入 %1（不存在）").arg(path)), 1);
    QVERIFY(!cfg.writeError().isEmpty());
    QCOMPARE(cfg.value("ui/themeMode").toString(), QStringLiteral("dark"));
    QCOMPARE(cfg.value("ui/scale").toInt(), 2);
}

// What the callers store comes back after a new load as QSettings would give it back.
void TestConfigManager::typedValuesReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const QVariantMap values {
        { "a/text", QStringLiteral("有空格 , 逗号; 分号 = 等号 \"引号\" \\ 反斜杠\n换行") },
        { "a/list", QStringList { QStringLiteral("x"), QStringLiteral("y z"), QStringLiteral("@at") } },
        { "a/one", QStringList { QStringLiteral("only") } },
        { "a/empty", QStringList() },
        { "a/bool", true },
        { "a/int", 42 },
        { "a/long", qint64(1) << 40 },
        { "a/double", 1.25 },
        { "a/bytes", QByteArray("\x00\x01\xff bytes", 9) },
        { "a/size", QSize(3, 4) },
        { "a/at", QStringLiteral("@Invalid()") },
        { "b/c/d", QStringLiteral("nested") },
        { "top", QStringLiteral("general") },
    };
    {
        ConfigManager cfg;
        cfg.load(path);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            cfg.setValue(it.key(), it.value());
    }
    ConfigManager cfg;
    cfg.load(path);
    QVERIFY(!cfg.isDamaged());
    QSettings reference(path, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant read = cfg.value(it.key());
        QCOMPARE(read, reference.value(it.key()));
        if (it.key() == QLatin1String("a/empty"))
            QVERIFY(!read.isValid() || read.toStringList().isEmpty());
        else if (it.value().typeId() == QMetaType::QStringList)
            QCOMPARE(read.toStringList(), it.value().toStringList());
        else if (it.value().typeId() == QMetaType::QByteArray || it.value().typeId() == QMetaType::QSize)
            QCOMPARE(read, it.value());
        else
            QCOMPARE(read.toString(), it.value().toString());
    }
}

QTEST_GUILESS_MAIN(TestConfigManager)
#include "tst_configmanager.moc"
