/*
 * Runs UpdateDownloader against a mock HTTP server on this machine and checks the bytes in the
 * part file, the requests sent and the signal that ends the download. The parsing of Content-Range
 * and the decision on the headers are static functions, tested by tables without a server. The
 * other tests start whole downloads and wait in the event loop; the path they ask for, such as
 * /status/404 or /stall/40000, tells the server how to misbehave. Server, network manager, package
 * and folder are made anew for each test, and short back-off and stall times keep the retries
 * quick.
 */
#include "support/HeldPool.h"
#include "support/MockUpdateServer.h"
#include "update/UpdateDownloader.h"

#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

using orvanta::UpdateDownloader;
using orvanta::test::HeldPool;
using orvanta::test::MockUpdateServer;
using Decision = UpdateDownloader::HeaderDecision;

namespace
{

// Random content makes a body joined at the wrong offset differ from the package, which a repeated
// pattern could hide.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A missing file reads as empty, so comparing with the package also shows that the file exists.
QByteArray readDownload(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Does not make the parent folder: a test that fills the part file itself calls mkpath first.
void writeDownload(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestUpdateDownloader : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each test function, and for a table before and
    // after each row, so no row sees the part file or the requests of another.
    void init();
    void cleanup();

    void parsesContentRange_data();
    void parsesContentRange();
    void decidesOnHeaders_data();
    void decidesOnHeaders();

    void downloadsWholeFileWithUpdaterHeaders();
    void resumesFromPartialFile();
    void recoversFromServerFaults_data();
    void recoversFromServerFaults();
    void switchesSourceAtOnceOnGoneSource();
    void namesEverySourceWhenAllFail();
    void abortsStalledTransferAndResumes();
    void finishesWithoutRequestWhenPartIsComplete();
    void emptiesPartLongerThanExpected();
    void neverGrowsPastTheBound_data();
    void neverGrowsPastTheBound();
    void diskLimitsEndTheDownload_data();
    void diskLimitsEndTheDownload();
    void pauseKeepsBytesAndCancelRemovesThem();
    void restartWaitsForTheRemovalOfItsFile();
    void refusesPartPathThatIsLink();

private:
    UpdateDownloader* makeDownloader();
    // Waits for finished or failed; returns the failure reason, or "" after finished.
    QString waitForEnd(UpdateDownloader* downloader);

    QTemporaryDir* m_dir = nullptr;
    MockUpdateServer* m_server = nullptr;
    QNetworkAccessManager* m_nam = nullptr;
    QByteArray m_package;
    QString m_part;
};

void TestUpdateDownloader::init()
{
    m_dir = new QTemporaryDir;
    m_server = new MockUpdateServer;
    QVERIFY(m_server->listen());
    m_nam = new QNetworkAccessManager;
    m_package = randomBytes(300000);
    m_server->setFile("/p.tar.gz", m_package);
    // The updates folder is not made here. A test that does not make it shows that the downloader
    // does.
    m_part = m_dir->filePath(QStringLiteral("updates/p.tar.gz.part"));
}

void TestUpdateDownloader::cleanup()
{
    // The manager goes first: it is the parent of the downloaders, so they are deleted with it
    // while the server and the folder still exist.
    delete m_nam;
    delete m_server;
    delete m_dir;
}

UpdateDownloader* TestUpdateDownloader::makeDownloader()
{
    // The manager is both the network access and the parent, so a test never deletes its
    // downloader.
    auto* downloader = new UpdateDownloader(m_nam, m_nam);
    // These are public fields; a test that needs other times sets them again before it calls
    // start.
    downloader->backoffBaseMs = 20;
    downloader->stallTimeoutMs = 1000;
    return downloader;
}

QString TestUpdateDownloader::waitForEnd(UpdateDownloader* downloader)
{
    // The spies see only what is emitted from here on, so this must be called right after start,
    // before the event loop runs again. It relies on start not emitting its end signal itself.
    QSignalSpy finished(downloader, &UpdateDownloader::finished);
    QSignalSpy failed(downloader, &UpdateDownloader::failed);
    // The two texts in angle brackets match no expected reason, so a comparison with the result
    // fails and shows what went wrong.
    if (!QTest::qWaitFor([&] { return finished.size() + failed.size() > 0; }, 30000))
        return QStringLiteral("<no end>");
    QTest::qWait(50); // a second end signal would be a fault
    if (finished.size() + failed.size() != 1)
        return QStringLiteral("<several ends>");
    return failed.isEmpty() ? QString() : failed.first().first().toString();
}

void TestUpdateDownloader::parsesContentRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<qint64>("total");
    QTest::newRow("plain") << "bytes 0-99/100" << true << 0LL << 99LL << 100LL;
    QTest::newRow("capitals") << "BYTES 0-99/100" << true << 0LL << 99LL << 100LL;
    // An unknown total, written as "*", is given as -1. A range of one byte, 5-5, is valid since
    // both ends are included.
    QTest::newRow("unknown total, blanks") << "  bytes 5-5/*  " << true << 5LL << 5LL << -1LL;
    QTest::newRow("end before start") << "bytes 9-5/10" << false << 0LL << 0LL << 0LL;
    QTest::newRow("equals sign") << "bytes=0-99/100" << false << 0LL << 0LL << 0LL;
    QTest::newRow("no total") << "bytes 0-99" << false << 0LL << 0LL << 0LL;
    QTest::newRow("sign") << "bytes -1-99/100" << false << 0LL << 0LL << 0LL;
    // Twenty nines are more than a signed 64-bit number can hold (about 9.2 * 10^18), so the text
    // is refused and not wrapped round.
    QTest::newRow("beyond 64 bits") << "bytes 0-99999999999999999999/1" << false << 0LL << 0LL << 0LL;
    QTest::newRow("trailing text") << "bytes 0-99/100 x" << false << 0LL << 0LL << 0LL;
}

void TestUpdateDownloader::parsesContentRange()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // No valid row expects a 7, so the check at the end can tell that a refused text left the
    // range as it was.
    UpdateDownloader::ContentRange range {7, 7, 7};
    QCOMPARE(UpdateDownloader::parseContentRange(text, &range), valid);
    // The range may be left out when only the validity is wanted.
    QCOMPARE(UpdateDownloader::parseContentRange(text, nullptr), valid);
    if (valid) {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(qint64, total);
        QCOMPARE(range.start, start);
        QCOMPARE(range.end, end);
        QCOMPARE(range.total, total);
    } else {
        QCOMPARE(range.start, 7); // untouched
    }
}

void TestUpdateDownloader::decidesOnHeaders_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("rangeStart");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<Decision>("decision");
    QTest::newRow("no status") << 0 << -1LL << 10LL << Decision::Restart;
    QTest::newRow("206 at offset") << 206 << 10LL << 10LL << Decision::Resume;
    // With 10 bytes held, a body that starts at 11 would leave a hole of one byte if it were
    // appended.
    QTest::newRow("206 elsewhere") << 206 << 11LL << 10LL << Decision::RangeMismatch;
    // -1 stands for a Content-Range that is missing or could not be parsed; without a known offset
    // the body cannot be appended.
    QTest::newRow("206 unreadable range") << 206 << -1LL << 10LL << Decision::RangeMismatch;
    QTest::newRow("200") << 200 << -1LL << 10LL << Decision::Restart;
    QTest::newRow("204") << 204 << -1LL << 0LL << Decision::Restart;
    QTest::newRow("416") << 416 << -1LL << 10LL << Decision::RangeNotSatisfiable;
    // 403, 404 and 410 give the source up at once, while 401 and 500 below are worth another try.
    QTest::newRow("403") << 403 << -1LL << 0LL << Decision::SourceGone;
    QTest::newRow("404") << 404 << -1LL << 0LL << Decision::SourceGone;
    QTest::newRow("410") << 410 << -1LL << 0LL << Decision::SourceGone;
    QTest::newRow("401") << 401 << -1LL << 0LL << Decision::Retry;
    QTest::newRow("500") << 500 << -1LL << 0LL << Decision::Retry;
}

void TestUpdateDownloader::decidesOnHeaders()
{
    QFETCH(int, status);
    QFETCH(qint64, rangeStart);
    QFETCH(qint64, received);
    QFETCH(Decision, decision);
    QCOMPARE(UpdateDownloader::decideOnHeaders(status, rangeStart, received), decision);
}

void TestUpdateDownloader::downloadsWholeFileWithUpdaterHeaders()
{
    // The User-Agent expected below is built from this name and version.
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    UpdateDownloader* downloader = makeDownloader();
    QSignalSpy progress(downloader, &UpdateDownloader::progress);
    // The request holds the list of sources, the part file and the expected size in bytes, where 0
    // means unknown.
    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, m_package.size()});
    QCOMPARE(waitForEnd(downloader), QString());
    QCOMPARE(readDownload(m_part), m_package);
    // In Qt's permission flags 0x0077 covers the group and all others, so the file must be open to
    // its owner alone.
    QCOMPARE(QFileInfo(m_part).permissions() & 0x0077, QFileDevice::Permissions());
    // Downloaded bytes must not be executable, not even for the owner.
    QCOMPARE(QFileInfo(m_part).permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeUser), QFileDevice::Permissions());
    QCOMPARE(QFile(QFileInfo(m_part).absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(m_server->requests().size(), 1);
    const MockUpdateServer::Request request = m_server->requests().first();
    QCOMPARE(request.userAgent, QByteArray("Orvanta/1.0.0 (Updater)"));
    // Without compression in transit, the offsets and lengths in the headers count the bytes of
    // the file itself, which resuming relies on.
    QCOMPARE(request.acceptEncoding, QByteArray("identity"));
    QVERIFY(request.range.isEmpty());
    // The first report comes before any data, with 0 bytes; the last one has both numbers at the
    // full size.
    QCOMPARE(progress.first().at(0).toLongLong(), 0);
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(m_package.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(m_package.size()));
}

void TestUpdateDownloader::resumesFromPartialFile()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_part).absolutePath()));
    writeDownload(m_part, m_package.left(123456));
    UpdateDownloader* downloader = makeDownloader();
    QSignalSpy progress(downloader, &UpdateDownloader::progress);
    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, m_package.size()});
    QCOMPARE(waitForEnd(downloader), QString());
    QCOMPARE(readDownload(m_part), m_package);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().range, QByteArray("bytes=123456-"));
    // Progress starts from the bytes already held, not from 0.
    QCOMPARE(progress.first().at(0).toLongLong(), 123456);
}

void TestUpdateDownloader::recoversFromServerFaults_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("held"); // bytes in the part file before the start
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<QString>("reason"); // empty: the download must succeed
    QTest::addColumn<QByteArrayList>("ranges"); // the Range header of each request

    const int n = 300000;
    const QByteArray nn = QByteArray::number(n);
    // A single request is enough: the answer without a range is the whole file, so its body
    // replaces the 1000 bytes held.
    QTest::newRow("server ignores Range: restart from 0")
        << "/ignore-range/p.tar.gz" << 1000 << qint64(n) << "" << QByteArrayList {"bytes=1000-"};
    // The first answer costs the part file its 1000 bytes, so both retries ask without a Range.
    QTest::newRow("206 at the wrong offset: restart from 0 after the back-off")
        << "/wrong-range/p.tar.gz" << 1000 << qint64(n) << "续传位置不一致" << QByteArrayList {"bytes=1000-", "", ""};
    // With no expected size the downloader cannot tell that its 300000 bytes are the whole file.
    // It asks for the rest, and the 416 then counts as success.
    QTest::newRow("416 for a complete file without a known size")
        << "/p.tar.gz" << n << 0LL << "" << QByteArrayList {"bytes=" + nn + "-"};
    QTest::newRow("416 for an incomplete file: emptied and retried")
        << "/416/p.tar.gz" << 1000 << qint64(n) << "服务器不接受续传的位置（HTTP 416）" << QByteArrayList {"bytes=1000-", "", ""};
    // A failing source is asked three times in all, the first try and two retries, before its
    // reason is reported.
    QTest::newRow("500: retried twice")
        << "/status/500/p.tar.gz" << 0 << qint64(n) << "服务器出错（HTTP 500）" << QByteArrayList {"", "", ""};
    // Qt reports a body cut short of its Content-Length as an error of the reply: told in words,
    // not as the HTTP stack's line.
    QTest::newRow("early close: each retry resumes")
        << "/close/50000/p.tar.gz" << 0 << qint64(n) << "服务器中途断开了连接"
        << QByteArrayList {"", "bytes=50000-", "bytes=100000-"};
}

void TestUpdateDownloader::recoversFromServerFaults()
{
    QFETCH(QString, path);
    QFETCH(int, held);
    QFETCH(qint64, expectedSize);
    QFETCH(QString, reason);
    QFETCH(QByteArrayList, ranges);
    QVERIFY(QDir().mkpath(QFileInfo(m_part).absolutePath()));
    // With held at 0 this makes an empty part file, from which the download must start without a
    // Range.
    writeDownload(m_part, m_package.left(held));
    UpdateDownloader* downloader = makeDownloader();
    downloader->start({{m_server->url(path)}, m_part, expectedSize});
    const QString end = waitForEnd(downloader);
    QVERIFY2(reason.isEmpty() ? end.isEmpty() : end == reason, qPrintable(end));
    if (reason.isEmpty())
        QCOMPARE(readDownload(m_part), m_package);
    QByteArrayList sent;
    for (const auto& request : m_server->requests())
        sent << request.range;
    // Compares the number of requests as well as their offsets. In the early close row each answer
    // adds 50000 bytes, so the three requests start at 0, 50000 and 100000, and the download fails
    // with half of the file.
    QCOMPARE(sent, ranges);
}

void TestUpdateDownloader::switchesSourceAtOnceOnGoneSource()
{
    UpdateDownloader* downloader = makeDownloader();
    downloader->backoffBaseMs = 60000; // a retry instead of the switch would never finish
    QSignalSpy switched(downloader, &UpdateDownloader::sourceSwitched);
    const QString second = m_server->url(QStringLiteral("/p.tar.gz"));
    downloader->start({{m_server->url(QStringLiteral("/status/404/p.tar.gz")), second}, m_part, m_package.size()});
    QCOMPARE(waitForEnd(downloader), QString());
    QCOMPARE(switched.size(), 1);
    // The index of the new source in the list given to start, counted from 0.
    QCOMPARE(switched.first().at(0).toInt(), 1);
    QCOMPARE(switched.first().at(1).toString(), second);
    QCOMPARE(readDownload(m_part), m_package);
}

void TestUpdateDownloader::namesEverySourceWhenAllFail()
{
    UpdateDownloader* downloader = makeDownloader();
    // The same server under two host names, so that the message can tell the two sources apart.
    downloader->start({{m_server->url(QStringLiteral("/status/404/p")), m_server->localhostUrl(QStringLiteral("/status/404/p"))},
        m_part, 0});
    QCOMPARE(waitForEnd(downloader), QStringLiteral("所有下载源都失败了（127.0.0.1：服务器上没有这个文件（HTTP 404）；localhost：服务器上没有这个文件（HTTP 404））"));
    // One request for each source: a 404 is not retried.
    QCOMPARE(m_server->requests().size(), 2);
}

void TestUpdateDownloader::abortsStalledTransferAndResumes()
{
    UpdateDownloader* downloader = makeDownloader();
    // Each answer brings 40000 bytes and then goes silent, until the stall limit of one second
    // ends the try.
    downloader->start({{m_server->url(QStringLiteral("/stall/40000/p.tar.gz"))}, m_part, m_package.size()});
    QCOMPARE(waitForEnd(downloader), QStringLiteral("1 秒没有收到数据"));
    QCOMPARE(m_server->requests().size(), 3);
    QCOMPARE(m_server->requests().at(1).range, QByteArray("bytes=40000-"));
    QCOMPARE(m_server->requests().at(2).range, QByteArray("bytes=80000-"));
    // Three tries of 40000 bytes each.
    QCOMPARE(readDownload(m_part), m_package.left(120000)); // kept for a later resume
}

void TestUpdateDownloader::finishesWithoutRequestWhenPartIsComplete()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_part).absolutePath()));
    writeDownload(m_part, m_package);
    UpdateDownloader* downloader = makeDownloader();
    QSignalSpy finished(downloader, &UpdateDownloader::finished);
    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, m_package.size()});
    // start returns first, so a caller sees the end of a finished download in the same way as that
    // of a running one.
    QCOMPARE(finished.size(), 0); // delivered through the event loop
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(m_server->requests().size(), 0);

    // A cancel before the delivery suppresses it.
    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, m_package.size()});
    downloader->cancel();
    // Gives a delivery that is still pending the time to arrive; the count must stay at 1.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

void TestUpdateDownloader::emptiesPartLongerThanExpected()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_part).absolutePath()));
    // Five bytes too many: the file cannot be a beginning of the package, so it is emptied and
    // asked for anew, without a Range.
    writeDownload(m_part, m_package + "extra");
    UpdateDownloader* downloader = makeDownloader();
    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, m_package.size()});
    QCOMPARE(waitForEnd(downloader), QString());
    QCOMPARE(readDownload(m_part), m_package);
    QVERIFY(m_server->requests().first().range.isEmpty());
}

void TestUpdateDownloader::neverGrowsPastTheBound_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("held"); // bytes in the part file before the start
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<qint64>("cap"); // the bound without an expected size
    QTest::addColumn<qint64>("largest"); // the most the part file may ever hold
    QTest::addColumn<QString>("reason"); // empty: the download must succeed

    // Equals the size of the package, so the rows that expect n bytes end exactly at its last
    // byte.
    const qint64 n = 300000;
    const QString huge = QStringLiteral("/grow/1073741824/p.tar.gz");
    QTest::newRow("endless body without a length") << "/endless/p.tar.gz" << 0 << n << 0LL << n << "文件长度超出预期";
    // The largest size is 0 here: the announced 2^30 bytes are too many, and not one byte of the
    // body may reach the disk.
    QTest::newRow("Content-Length above the expected size: refused at the headers") << huge << 0 << n << 0LL << 0LL << "文件长度超出预期";
    // Too short is refused at the headers as well: 1000 announced bytes can never make up 300000.
    QTest::newRow("Content-Length below the expected size")
        << "/grow/1000/p.tar.gz" << 0 << n << 0LL << 0LL << "文件比更新清单写的短（1000 / 300000 字节）";
    // The 1000 bytes held may stay, but nothing is added to them.
    QTest::newRow("206 whose total is above the expected size") << huge << 1000 << n << 0LL << 1000LL << "文件长度超出预期";
    QTest::newRow("no expected size: endless body against the cap") << "/endless/p.tar.gz" << 0 << 0LL << 100000LL << 100000LL << "文件长度超出预期";
    QTest::newRow("no expected size: Content-Length above the cap") << "/p.tar.gz" << 0 << 0LL << 100000LL << 0LL << "文件长度超出预期";
    // The bound itself is allowed: 300000 bytes pass when 300000 are expected, and in the next row
    // when the cap is 300000.
    QTest::newRow("exactly the expected size") << "/p.tar.gz" << 0 << n << 0LL << n << "";
    QTest::newRow("no expected size: exactly the cap") << "/p.tar.gz" << 0 << 0LL << n << n << "";
    // The cap holds whatever size is expected, and across restarts.
    QTest::newRow("2^40 bytes expected, endless body against the cap")
        << "/endless/p.tar.gz" << 0 << (qint64(1) << 40) << 100000LL << 100000LL << "文件长度超出预期";
    QTest::newRow("a kept part above the cap is emptied before resuming")
        << "/p.tar.gz" << int(n) << 0LL << 100000LL << 100000LL << "文件长度超出预期";
}

// A server never makes the part file larger than the manifest's size or the cap: not at any
// progress report, and the download fails as too long after its retries, the emptied part file
// removed.
void TestUpdateDownloader::neverGrowsPastTheBound()
{
    QFETCH(QString, path);
    QFETCH(int, held);
    QFETCH(qint64, expectedSize);
    QFETCH(qint64, cap);
    QFETCH(qint64, largest);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(QFileInfo(m_part).absolutePath()));
    writeDownload(m_part, m_package.left(held));
    UpdateDownloader* downloader = makeDownloader();
    // With a cap of 0 the row keeps the downloader's own default.
    if (cap > 0)
        downloader->sizeCapBytes = cap;
    qint64 grewTo = 0;
    QStringList overReports;
    connect(downloader, &UpdateDownloader::progress, this, [&](qint64 received, qint64 total) {
        // Asks the disk and not the signal, so bytes written but not reported would show as well.
        // A fresh QFileInfo is needed each time, since one object caches the size.
        grewTo = qMax(grewTo, QFileInfo(m_part).size());
        // Without a known total there is nothing to compare the received bytes with.
        if (total > 0 && received > total)
            overReports << QStringLiteral("%1 / %2").arg(received).arg(total);
    });
    downloader->start({{m_server->url(path)}, m_part, expectedSize});
    QCOMPARE(waitForEnd(downloader), reason);
    QVERIFY2(grewTo <= largest, qPrintable(QString::number(grewTo)));
    QCOMPARE(overReports, QStringList());
    if (reason.isEmpty()) {
        QCOMPARE(readDownload(m_part), m_package);
        return;
    }
    QCOMPARE(m_server->requests().size(), 3); // the first try and two retries
    // Waited for, since the part file may still be there when the failure is reported.
    QTRY_VERIFY(!QFileInfo::exists(m_part));
}

void TestUpdateDownloader::diskLimitsEndTheDownload_data()
{
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("fileSizeLimit"); // RLIMIT_FSIZE while the download runs; 0: none
    QTest::addColumn<QString>("reason"); // how the failure begins; %1 the part file
    QTest::addColumn<int>("requests");
    // The limit of 65536 bytes is below the 300000 of the package, so a write fails partway
    // through the first answer.
    QTest::newRow("the disk refuses a write: the part file goes")
        << 300000LL << 0LL << 65536LL << "无法写入临时文件：%1（文件超出了系统允许的大小）" << 1;
    // 2^45 bytes are 32 TiB, more than the test disk is taken to have free. The cap of 2^50 is
    // higher still, so the size is not refused for being over the cap.
    QTest::newRow("no room for the expected size: nothing asked, nothing written")
        << (qint64(1) << 45) << (qint64(1) << 50) << 0LL << "磁盘空间不足：下载还需要 " << 0;
    // Without a known size the download may grow up to the cap: room for that is asked first.
    QTest::newRow("no size known, no room for the cap: nothing asked, nothing written")
        << 0LL << (qint64(1) << 50) << 0LL << "磁盘空间不足：下载还需要 " << 0;
}

// A full disk, met while writing or known before the start, ends the download at once: no retry
// fills it again, and no part file is left to hold the space.
void TestUpdateDownloader::diskLimitsEndTheDownload()
{
    QFETCH(qint64, expectedSize);
    QFETCH(qint64, cap);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(QString, reason);
    QFETCH(int, requests);
    UpdateDownloader* downloader = makeDownloader();
    if (cap > 0)
        downloader->sizeCapBytes = cap;
    struct rlimit saved {};
    // The limit holds for the whole process, so the old value is kept to be put back as soon as
    // the download has ended.
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process, and the test with it.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG
    if (fileSizeLimit > 0) {
        struct rlimit limited = saved;
        // Only the soft limit is lowered. The hard one stays, so the process can raise the soft
        // one again without special rights.
        limited.rlim_cur = rlim_t(fileSizeLimit);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    QSignalSpy failed(downloader, &UpdateDownloader::failed);
    QSignalSpy finished(downloader, &UpdateDownloader::finished);
    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, expectedSize});
    // Waits here and not in waitForEnd, and keeps the outcome in a variable: the limit and the
    // signal handler are put back before a check can leave the function.
    const bool ended = QTest::qWaitFor([&] { return failed.size() + finished.size() > 0; }, 30000);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    QVERIFY(ended);
    QCOMPARE(finished.size(), 0);
    const QString end = failed.first().first().toString();
    // Only the row about the refused write names the part file; the others have no place for it.
    if (reason.contains(QLatin1String("%1")))
        reason = reason.arg(QDir::toNativeSeparators(m_part));
    // Only the beginning is compared, as the amounts of space that follow depend on the disk.
    QVERIFY2(end.startsWith(reason), qPrintable(end));
    QCOMPARE(m_server->requests().size(), requests);
    QTRY_VERIFY(!QFileInfo::exists(m_part));
}

void TestUpdateDownloader::pauseKeepsBytesAndCancelRemovesThem()
{
    UpdateDownloader* downloader = makeDownloader();
    QSignalSpy paused(downloader, &UpdateDownloader::paused);
    QSignalSpy canceled(downloader, &UpdateDownloader::canceled);
    downloader->pause(); // idle: nothing
    QCOMPARE(paused.size(), 0);

    // Longer than the test takes, so the pause ends the silent transfer and not the stall limit.
    downloader->stallTimeoutMs = 60000;
    QSignalSpy progress(downloader, &UpdateDownloader::progress);
    downloader->start({{m_server->url(QStringLiteral("/stall/70000/p.tar.gz"))}, m_part, m_package.size()});
    // The server sends 70000 bytes and then nothing, so from here on the part file has a known
    // size.
    QTRY_VERIFY(!progress.isEmpty() && progress.last().at(0).toLongLong() == 70000);
    downloader->pause();
    // Reported from within pause itself, without a turn of the event loop, and the next check
    // finds all received bytes in the file by then.
    QCOMPARE(paused.size(), 1);
    QCOMPARE(QFileInfo(m_part).size(), 70000);

    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, m_package.size()});
    QCOMPARE(waitForEnd(downloader), QString());
    // The same downloader takes the download up again at the byte where it was paused.
    QCOMPARE(m_server->requests().last().range, QByteArray("bytes=70000-"));
    QCOMPARE(readDownload(m_part), m_package);

    downloader->cancel(); // idle: still reported, and the file goes
    QCOMPARE(canceled.size(), 1);
    // The file is removed on the pool, so it may outlast the canceled signal for a moment.
    QTRY_VERIFY(!QFile::exists(m_part));
}

// A download started again right after a cancel opens its part file only once the cancel's removal
// of it, on the pool, is done: the removal never takes the new bytes.
void TestUpdateDownloader::restartWaitsForTheRemovalOfItsFile()
{
    UpdateDownloader* downloader = makeDownloader();
    downloader->stallTimeoutMs = 60000;
    QSignalSpy progress(downloader, &UpdateDownloader::progress);
    downloader->start({{m_server->url(QStringLiteral("/stall/70000/p.tar.gz"))}, m_part, m_package.size()});
    QTRY_VERIFY(!progress.isEmpty() && progress.last().at(0).toLongLong() == 70000);
    // Leaves 70000 bytes in the part file, so the cancel below has something to remove.
    downloader->pause();

    // The pool's one thread held, so that the removal is still to come when the download starts.
    HeldPool pool;
    QVERIFY(pool.idle());
    downloader->cancel();
    // The removal is still queued at this point. A start that did not wait for it would resume at
    // 70000, or lose its new file to it.
    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, m_package.size()});
    // Must come before the wait for the end: the download waits for the removal, and the removal
    // for the held thread.
    pool.release();
    const QString end = waitForEnd(downloader);
    QCOMPARE(end, QString());
    QCOMPARE(readDownload(m_part), m_package);
    // No Range, so the new download did not build on the bytes of the canceled one.
    QVERIFY(m_server->requests().last().range.isEmpty());
}

void TestUpdateDownloader::refusesPartPathThatIsLink()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_part).absolutePath()));
    const QString target = m_dir->filePath(QStringLiteral("elsewhere"));
    writeDownload(target, "keep");
    // Opened in the usual way, the part path would lead to this other file and empty or overwrite
    // it.
    QVERIFY(QFile::link(target, m_part));
    UpdateDownloader* downloader = makeDownloader();
    QSignalSpy failed(downloader, &UpdateDownloader::failed);
    downloader->start({{m_server->url(QStringLiteral("/p.tar.gz"))}, m_part, m_package.size()});
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("无法写入临时文件：%1").arg(QDir::toNativeSeparators(m_part)));
    QCOMPARE(readDownload(target), QByteArray("keep"));
    // The link is found before the network is used, so the server is never asked.
    QCOMPARE(m_server->requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestUpdateDownloader)
#include "tst_UpdateDownloader.moc"
