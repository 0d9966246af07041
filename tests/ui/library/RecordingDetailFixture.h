#pragma once

// What the recording detail page's tests share: a private X server with a window manager, a
// private PulseAudio server, "orvanta.db" in a temporary data folder (seeded through the entity
// types, read back with the sqlite3 program), the log in a file, and the 10 s media fixture.
// TZ is UTC, so the page's time texts are fixed.

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "support/LogCapture.h"
#include "support/MediaFixture.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QProcess>
#include <QtTest>

#include <ctime>
#include <memory>

namespace orvanta::test {

// The sqlite3 program on `db`: its standard output, trimmed ("<error>" and the message when it fails).
inline QString sqlite(const QString& db, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), { db, sql });
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<error> ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The X server, window manager and sound server of one test process. start() runs before
// QApplication exists (it sets DISPLAY, QT_QPA_PLATFORM, PULSE_SERVER and TZ).
class DetailDesktop {
public:
    bool start(QString* error)
    {
        qputenv("TZ", "UTC");
        tzset();
        if (!env.isValid() || !xvfb.start(error))
            return false;
        qputenv("QT_QPA_PLATFORM", "xcb");
        pulse = std::make_unique<PulseServer>(env.root() + QStringLiteral("/pulse"));
        if (!pulse->start(error))
            return false;
        openbox.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        if (!openbox.waitForStarted(10000)) {
            *error = QStringLiteral("openbox did not start");
            return false;
        }
        // The window manager is ready once it has announced itself on the root window.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
            xprop.waitForFinished(5000);
            if (xprop.readAllStandardOutput().contains("window id"))
                return true;
            QThread::msleep(50);
        }
        *error = QStringLiteral("openbox never took the screen");
        return false;
    }

    ~DetailDesktop()
    {
        openbox.terminate();
        openbox.waitForFinished(3000);
    }

    TestEnv env;
    XvfbServer xvfb;
    std::unique_ptr<PulseServer> pulse;
    QProcess openbox;
};

// The data folder with its settings and a migrated "orvanta.db", the log in "app.log" and the
// light theme. Call once the QApplication exists.
class DetailData {
public:
    bool open(const QString& root)
    {
        applyApplicationIdentity(true);
        dataDir = root + QStringLiteral("/data");
        if (!ensurePrivateDir(dataDir))
            return false;
        log = std::make_unique<LogCapture>(dataDir + QStringLiteral("/app.log"));
        Singleton<ConfigManager>::instance().load(dataDir + QStringLiteral("/config.ini"));
        applyAppTheme(*qApp, QLocale(QStringLiteral("zh_CN")));
        UiStyle::setMode(ThemeMode::Light);
        dbPath = dataDir + QStringLiteral("/orvanta.db");
        auto& manager = Singleton<database::DatabaseManager>::instance();
        return manager.initialize(dbPath) && database::MigrationRunner::run(manager.diskDatabase());
    }

    // The 10 s fixture: testsrc2 with a sine track, a keyframe every second.
    bool makeVideo(const QString& path, QString* error) const
    {
        return makeMedia({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=320x180:rate=25:duration=10"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=frequency=440:sample_rate=48000:duration=10"), QStringLiteral("-c:v"),
                             QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                             QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                             QStringLiteral("-shortest") },
            path, error);
    }

    // Stores a recording like the one a 10 s recording leaves ("rec.mp4", 1,024 bytes, camera
    // flag set, no title) and dates it 2025-01-02 03:04:05 UTC; returns its id (0 on failure).
    int seedRecording(const QString& filePath, const QString& fileName = QStringLiteral("rec.mp4")) const
    {
        database::Recording r;
        r.filePath = filePath;
        r.fileName = fileName;
        r.fileSize = 1024;
        r.durationMs = 10000;
        r.captureMode = QStringLiteral("monitor");
        r.audioSource = QStringLiteral("both");
        r.videoEncoder = QStringLiteral("libopenh264");
        r.container = QStringLiteral("mp4");
        r.hasCameraPip = true;
        if (!r.store())
            return 0;
        sqlite(dbPath, QStringLiteral("UPDATE recordings SET created_at = '2025-01-02 03:04:05' WHERE id = %1").arg(r.id));
        return r.id;
    }

    QString column(int id, const QString& name) const
    {
        return sqlite(dbPath, QStringLiteral("SELECT ifnull(%1, '') FROM recordings WHERE id = %2").arg(name).arg(id));
    }

    // A trigger made from outside that makes every update of recordings fail.
    bool lockRecordings() const
    {
        return sqlite(dbPath, QStringLiteral("CREATE TRIGGER lock_recordings BEFORE UPDATE ON recordings "
                                             "BEGIN SELECT RAISE(ABORT, 'locked'); END"))
            .isEmpty();
    }
    bool unlockRecordings() const { return sqlite(dbPath, QStringLiteral("DROP TRIGGER lock_recordings")).isEmpty(); }

    QString dataDir;
    QString dbPath;
    std::unique_ptr<LogCapture> log;
};

// The messages the page showed through its hooks, as "title|text".
// Where a player stands, for a failure message: "state 1 · media status 5 · position 1200 ms".
inline QString playerState(const QMediaPlayer* player)
{
    if (!player)
        return QStringLiteral("no player");
    return QStringLiteral("state %1 · media status %2 · position %3 ms")
        .arg(int(player->playbackState()))
        .arg(int(player->mediaStatus()))
        .arg(player->position());
}

struct ShownMessages {
    QStringList warnings;
    QStringList questions;
    bool answer = false;
};

} // namespace orvanta::test

// main() of a detail-page test: the desktop first, then the application and the test class,
// which takes the data folder's root.
#define ORVANTA_DETAIL_TEST_MAIN(TestClass)                                                          \
    ORVANTA_TEST_ENTRY(argc, argv)                                                                  \
    {                                                                                                \
        orvanta::test::DetailDesktop desktop;                                                        \
        QString error;                                                                               \
        if (!desktop.start(&error)) {                                                                \
            qCritical("%s", qPrintable(error));                                                      \
            return 1;                                                                                \
        }                                                                                            \
        QApplication app(argc, argv);                                                                \
        TestClass test(desktop.env.root());                                                          \
        return ::orvanta::test::runTests(&test, argc, argv);                                                      \
    }
