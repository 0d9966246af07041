// The programs bind every symbol when they load: a signature-check library beside them that
// loads but lacks the check stops the start with the loader's message, instead of letting the
// program run until the first update check kills it.

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace
{

bool isElf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x7f" "ELF");
}

} // namespace

class TestProgramBinding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyProgramBindsAtLoad();
    void wrongVerifyLibraryStopsTheStart();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env; // the program, if it started, finds no real home
};

void TestProgramBinding::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

// Every ELF file the build puts beside the programs (the programs and the library they load
// through $ORIGIN) carries the immediate-binding flag.
void TestProgramBinding::everyProgramBindsAtLoad()
{
    static const QRegularExpression bindNow(QStringLiteral("\\((FLAGS\\)\\s.*\\bBIND_NOW|FLAGS_1\\)\\s.*\\bNOW)\\b"));
    const QDir bin(QStringLiteral(ORVANTA_PROGRAM_DIR));
    QStringList checked;
    for (const QFileInfo& entry : bin.entryInfoList(QDir::Files)) {
        if (!isElf(entry.filePath()))
            continue;
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), entry.filePath()});
        QVERIFY2(readelf.waitForFinished(60000) && readelf.exitCode() == 0, qPrintable(entry.fileName()));
        const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
        QVERIFY2(bindNow.match(dynamic).hasMatch(), qPrintable(entry.fileName() + QLatin1Char('\n') + dynamic));
        checked << entry.fileName();
    }
    for (const char* program : {"Orvanta", "orvanta-mcp", "liborvanta_update_verify.so"})
        QVERIFY2(checked.contains(QLatin1String(program)), qPrintable(checked.join(QLatin1Char(' '))));
}

// Found first through LD_LIBRARY_PATH, the wrong library is what the program loads. Without a
// display the program could not get far if it did start; bound at load it never starts at all.
void TestProgramBinding::wrongVerifyLibraryStopsTheStart()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(WRONG_UPDATE_VERIFY_DIR));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ORVANTA_PROGRAM_DIR "/Orvanta"), {});
    QVERIFY(program.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("symbol lookup error")) && errors.contains(QStringLiteral("undefined symbol: rt_update_verify_file")),
        qPrintable(errors));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 127);
}

QTEST_GUILESS_MAIN(TestProgramBinding)
#include "tst_ProgramBinding.moc"
