// The export dialog under its own X server: the form's rules and remembered choices, real exports
// through ffmpeg (and the export tests' fake ffmpeg for a failing run), the overwrite question,
// cancelling, the result page, and a backend of the test's own for the progress page.
#include "ExportFixtures.h"
#include "ModalAnswer.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "cut/ExportPlanner.h"
#include "database/DatabaseTestSupport.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/cut/ExportBackend.h"
#include "ui/cut/ExportDialog.h"
#include "cut/MediaProbe.h"
#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::services::cutexport;
using database::CutDecision;

namespace
{

// The one ConfigManager of the process, shared by the dialog and the tests. A key set by one test
// would still be there for the next, which is why init() removes the export keys.
ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// A backend the test drives by hand.
class ScriptedBackend : public ExportBackend
{
public:
    using ExportBackend::ExportBackend;
    // The two probes and start() only note that they were called. Nothing answers by itself: a
    // test emits capabilitiesReady, sourceProbed, progress and finished at the moment it chooses.
    void probeCapabilitiesAsync() override { ++capabilityProbes; }
    void probeSourceAsync(const QString& path) override { probedPath = path; }
    void start(const ExportRequest& request) override
    {
        // Kept whole so that a test can see what was asked for. As long as no export began, this
        // stays default-built and its outputPath is empty.
        started = request;
        busy = true;
    }
    // Counts and nothing more: busy stays true and no finished is emitted, as with a process that
    // hasn't yet answered the cancel.
    void cancel() override { ++cancels; }
    bool isBusy() const override { return busy; }
    void stopProbes() override { ++probeStops; }

    int capabilityProbes = 0;
    int cancels = 0;
    int probeStops = 0;
    // Set by start() and cleared by the test alone, before it emits finished.
    bool busy = false;
    QString probedPath;
    ExportRequest started;
};

// The answer of a capability probe that found what the form needs, so that Start can be enabled.
// The path is mere text here, since ScriptedBackend runs no process.
FfmpegCapabilities usableCapabilities()
{
    FfmpegCapabilities caps;
    caps.probed = true;
    caps.ok = true;
    caps.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
    caps.encoders
        = { "libx264", "libx265", "libvpx-vp9", "aac", "flac", "libopus", "mov_text", "ass", "webvtt", "srt" };
    caps.filters = { "subtitles", "concat", "trim", "atrim", "aresample", "setpts", "asetpts", "scale", "fps" };
    caps.muxers = { "mp4", "matroska", "webm", "concat", "srt" };
    return caps;
}

// A ten-second H.264 source with sound and one keyframe, as the probe reports it.
SourceInfo tenSecondSource()
{
    SourceInfo info;
    info.ok = true;
    // In microseconds: 10000000 is 10 s, the same length as the kept segment { 0, 10000 } that the
    // tests give in milliseconds.
    info.durationUs = 10000000;
    info.frameRateNum = 30;
    info.videoCodec = QStringLiteral("h264");
    info.hasAudio = true;
    info.audioCodec = QStringLiteral("aac");
    info.keyframesUs = { 0 };
    return info;
}

} // namespace

// Qt Test runs the private slots in the order declared, with init() and cleanup() around each data
// row as well as each plain test. The costly things (environment, database, generated videos) are
// made once in initTestCase(); the output folder and the main window are new each time.
class TestExportDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sizesAndDurations_data();
    void sizesAndDurations();
    void defaultOutputPath();
    void exportsTheKeptSegments();
    void withoutFfmpeg();
    void keyframeLosslessOffersOnlyMp4();
    void heightFollowsTheForm();
    void outOfRangeChoicesReadAsDefaults();
    void overwriteQuestion();
    void overwriteAnswerActsOnWhatItNamed_data();
    void overwriteAnswerActsOnWhatItNamed();
    void cancellingReturnsToTheForm();
    void failureThenSecondExport();
    void progressPage_data();
    void progressPage();
    void closingWhileRunningCancels();
    void closingStopsTheSourceProbe();
    void changedSourceIsReadAgain();
    void cutShortFileShowsWhatItHolds_data();
    void cutShortFileShowsWhatItHolds();
    void opensOverTheWindowThatAsked();

private:
    QString fake(const QString& mode);
    ExportDialog* openDialog(int recordingId, const QString& videoPath);
    bool waitReady(ExportDialog* dialog);
    // Two minutes by default, as a page change may have to wait for a real encode.
    bool waitForPage(ExportDialog* dialog, ExportDialog::Page page, int timeoutMs = 120000);
    // Looks a widget up by object name anywhere below the dialog, so those names are a contract
    // between the dialog and this test. The result is null if no descendant has both that name and
    // type T.
    template <typename T> T* child(QWidget* dialog, const char* name)
    {
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }

    // Declared before m_log, whose file lies under this environment's root. Members are destroyed
    // in reverse order, so the capture goes while the folder is still there.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::LogCapture> m_log;
    QTemporaryDir m_db;
    QTemporaryDir m_media;
    // The generated videos serve as masters. A test that really exports copies one into m_out
    // first, because the default output lands beside the source; the others may open the master
    // directly.
    QString m_source10;
    QString m_source60;
    // A pointer so that init() can replace the folder; the old QTemporaryDir deletes its files as
    // it goes.
    std::unique_ptr<QTemporaryDir> m_out;
    std::unique_ptr<QWidget> m_mainWindow; // stands in for the main window until the shell exists
};

// The environment comes first, since the log and the config file are placed under its root. If a
// check fails here, Qt Test runs none of the test functions.
void TestExportDialog::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    config().load(m_env->root() + QStringLiteral("/config.ini"));
    QVERIFY(test::openFreshDatabase(m_db));
    QString error;
    m_source10 = m_media.filePath(QStringLiteral("rec.mp4"));
    QVERIFY2(test::makeRecordingVideo(m_source10, 10, &error), qPrintable(error));
    m_source60 = m_media.filePath(QStringLiteral("long.mp4"));
    // Sixty seconds, so that a re-encode lasts long enough to be caught and cancelled in the
    // middle.
    QVERIFY2(test::makeRecordingVideo(m_source60, 60, &error), qPrintable(error));
}

// Brings back the starting state whatever the test before did, including one that returned early
// from a failed check.
void TestExportDialog::init()
{
    m_out = std::make_unique<QTemporaryDir>();
    // Removed, not set to 0, so that the dialog meets a config without the keys and has to use its
    // own defaults.
    for (const char* key : { "export/precision", "export/subtitleEmbed", "export/sidecarSrt", "export/format" })
        config().remove(QLatin1String(key));
    // Set anew each time because withoutFfmpeg() unsets it.
    qputenv("ORVANTA_FFMPEG", fake(QStringLiteral("plain")).toUtf8());
    // A failed check in failureThenSecondExport() would return before its own unset and leave the
    // failing mode on for later tests.
    qunsetenv("FAKE_FFMPEG_MODE");
    m_mainWindow = std::make_unique<QWidget>();
    m_mainWindow->resize(900, 700);
    m_mainWindow->show();
    m_log->mark();
}

// Runs after failed tests too, so a dialog left open by an early return is destroyed here as a
// child of the main window.
void TestExportDialog::cleanup()
{
    m_mainWindow.reset();
    // exportsTheKeptSegments() switches to the dark theme in the middle of a run.
    UiStyle::setMode(ThemeMode::Light);
}

// Returns the path of an executable copy of the fake ffmpeg script, one copy for each mode name.
// The copy lies in m_media, which lives as long as the test object, so later calls find it and
// skip the copying.
QString TestExportDialog::fake(const QString& mode)
{
    const QString script = qEnvironmentVariable("ORVANTA_TEST_SOURCE_DIR") + "/tests/cut/fake-ffmpeg-export.sh";
    const QString copy = m_media.filePath("fake-ffmpeg-" + mode);
    if (!QFileInfo::exists(copy)) {
        QFile::copy(script, copy);
        // QFile::copy carries over the permissions of the source file. Setting them here makes the
        // copy executable even if the script in the source tree isn't.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // QVERIFY can't be used in a function that returns a value, so a missing script ends the whole
    // run. A failed copy is noticed here too, as a file that doesn't exist isn't executable.
    if (!QFileInfo(copy).isExecutable())
        qFatal("fake ffmpeg missing: %s", qPrintable(script));
    return copy;
}

// Copies the video into the test's output folder, so that the default output lands there.
ExportDialog* TestExportDialog::openDialog(int recordingId, const QString& videoPath)
{
    return ExportDialog::openFor(recordingId, videoPath, m_mainWindow.get());
}

// Ready means both that Start is enabled and that the estimate no longer begins with "正在". It
// suits only a form that can reach that state: without ffmpeg Start stays disabled and this
// returns false after 60 s, so withoutFfmpeg() waits for the notice instead.
bool TestExportDialog::waitReady(ExportDialog* dialog)
{
    auto* start = child<QPushButton>(dialog, "exportStartButton");
    auto* estimate = child<QLabel>(dialog, "exportEstimateLabel");
    return QTest::qWaitFor(
        [&] { return start->isEnabled() && !estimate->text().startsWith(QStringLiteral("正在")); }, 60000);
}

// qWaitFor keeps the event loop running between looks at the page, which lets the signals of the
// running export reach the dialog.
bool TestExportDialog::waitForPage(ExportDialog* dialog, ExportDialog::Page page, int timeoutMs)
{
    return QTest::qWaitFor([&] { return dialog->page() == page; }, timeoutMs);
}

void TestExportDialog::sizesAndDurations_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("size");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("duration");
    // 5767168 is 5.5 × 1048576, so a MB counts 1024 × 1024 bytes. 2400 ms is 2.4 s and shows as
    // 00:02.
    QTest::newRow("small") << qint64(5767168) << "5.5 MB" << qint64(2400) << "00:02";
    // 104857600 is exactly 100 × 1048576 and is shown without a decimal. 3599600 ms is 59 min 59.6
    // s: rounding would give an hour.
    QTest::newRow("whole MB") << qint64(104857600) << "100 MB" << qint64(3599600) << "59:59"; // whole seconds, cut down
    // 3221225472 is 3 × 1024³ and keeps its decimal although it is whole. A negative duration
    // reads as zero.
    QTest::newRow("GB") << qint64(3221225472) << "3.0 GB" << qint64(-5) << "00:00";
}

void TestExportDialog::sizesAndDurations()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, size);
    QFETCH(qint64, ms);
    QFETCH(QString, duration);
    // With the C locale, a number formatted by the default locale gets a decimal point as in "5.5
    // MB", whatever the language of the machine. The setting outlasts this test.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(ExportDialog::fmtSize(bytes), size);
    QCOMPARE(ExportDialog::fmtDuration(ms), duration);
}

void TestExportDialog::defaultOutputPath()
{
    // The folder and base name stay, the suffix is added, and the extension comes from the format,
    // not from the source.
    QCOMPARE(ExportDialog::defaultOutputPath("/rec/demo.mp4", OutputFormat::Mkv), QStringLiteral("/rec/demo_剪辑.mkv"));
    // A source that already carries the name gets a second suffix, never its own path.
    QCOMPARE(ExportDialog::defaultOutputPath("/rec/demo_剪辑.MP4", OutputFormat::Mp4),
        QStringLiteral("/rec/demo_剪辑_剪辑.mp4"));
}

// The whole path with a real export: a stored plan, the form, the run and the result page. It also
// checks that the source stays byte for byte the same and that no working folder is left.
void TestExportDialog::exportsTheKeptSegments()
{
    const QString source = m_out->filePath(QStringLiteral("rec.mp4"));
    QVERIFY(QFile::copy(m_source10, source));
    // Taken before the dialog opens and compared after the export.
    const QByteArray hash = test::sha256Of(source);
    const int id = test::storeRecording(source);
    QVERIFY(id > 0);
    // Keeps 0–3 s and 5–10 s, so the export should last 3 + 5 = 8 s, and the single "cut" row is
    // the "1 项剪辑" of the subtitle. The return value is the number of rows stored.
    QCOMPARE(CutDecision::replaceForRecording(id,
                 { { 0, "keep", 0, 3000, {}, 1.0, true }, { 1, "cut", 3000, 5000, "静音", 0.9, true },
                     { 2, "keep", 5000, 10000, {}, 1.0, true } }),
        3);

    // The page that asks for the export lives inside the main window and may be rebuilt.
    auto* detailPage = new QWidget(m_mainWindow.get());
    QPointer<ExportDialog> dialog = ExportDialog::openFor(id, source, detailPage);
    QVERIFY(dialog);
    // The dialog hangs on the top-level window, not on the page that asked. That is what lets it
    // survive the deletion of detailPage below.
    QCOMPARE(dialog->parentWidget(), m_mainWindow.get());
    QCOMPARE(dialog->width(), 460);
    QCOMPARE(child<QLabel>(dialog, "exportSubtitle")->text(), QStringLiteral("应用 1 项剪辑 · 原片保留不覆盖"));
    QVERIFY(waitReady(dialog));
    QCOMPARE(dialog->precision(), 0);
    QCOMPARE(dialog->format(), 0);
    const QString output = m_out->filePath(QStringLiteral("rec_剪辑.mp4"));
    // The tooltip is compared because it carries the full path.
    QCOMPARE(child<QLabel>(dialog, "exportOutputPathLabel")->toolTip(), output);

    child<QPushButton>(dialog, "exportStartButton")->click();
    QCOMPARE(dialog->page(), ExportDialog::Page::Progress);
    // Deleted while the export runs: a dialog parented to this page would be destroyed with it,
    // and the QPointer checked below would be null.
    delete detailPage; // the detail page's theme rebuild
    UiStyle::setMode(ThemeMode::Dark);
    QVERIFY(dialog);
    QVERIFY(waitForPage(dialog, ExportDialog::Page::Result));

    QCOMPARE(child<QLabel>(dialog, "exportResultTitle")->text(), QStringLiteral("成片已导出"));
    QVERIFY(QFileInfo::exists(output));
    const double seconds = test::probedSeconds(output);
    // Anything from 7.85 to 8.15 s passes, since a file made of whole frames and audio packets
    // needn't end exactly on 8 s.
    QVERIFY2(qAbs(seconds - 8.0) <= 0.15, qPrintable(QString::number(seconds)));
    QCOMPARE(test::sha256Of(source), hash);
    // The working folders begin with a dot, so without QDir::Hidden the list would be empty even
    // if one had been left behind.
    QCOMPARE(QDir(m_out->path()).entryList({ ".orvanta-export-*" }, QDir::Dirs | QDir::Hidden), QStringList());
    const QString detail = child<QLabel>(dialog, "exportResultDetail")->text();
    QCOMPARE(detail, QStringLiteral("%1 · 00:08 · rec_剪辑.mp4").arg(ExportDialog::fmtSize(QFileInfo(output).size())));
    QCOMPARE(m_log->count("INF", QStringLiteral("ExportDialog: 开始导出 → ") + output), 1);
    // The export used what the dialog's probe read; the source was not read whole a second time.
    QCOMPARE(m_log->count("INF", QStringLiteral("CutExportService: 原片未变，沿用已读到的原片信息")), 1);

    child<QPushButton>(dialog, "exportDoneButton")->click();
    // Deletion on close is deferred to the event loop, so the pointer has to be polled.
    QTRY_VERIFY(!dialog); // deleted on close
}

// Hides ffmpeg from the dialog by unsetting the variable and pointing PATH at an empty folder,
// then checks that the form explains the remedies and locks itself.
void TestExportDialog::withoutFfmpeg()
{
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir emptyPath;
    qunsetenv("ORVANTA_FFMPEG");
    qputenv("PATH", emptyPath.path().toUtf8());
    const int id = test::storeRecording(m_source10);
    QPointer<ExportDialog> dialog = openDialog(id, m_source10);
    auto* notice = child<QLabel>(dialog, "exportNoticeLabel");
    // The outcome is kept in a variable so that PATH can be restored before the first check that
    // may return. Otherwise a failure would leave the later tests without any ffmpeg.
    const bool warned = QTest::qWaitFor([&] { return notice->property("tone").toString() == "warning"; }, 30000);
    qputenv("PATH", path);
    QVERIFY(warned);
    QVERIFY(notice->isVisible());
    const QString text = notice->text();
    QVERIFY2(text.startsWith(QStringLiteral("没有找到 ffmpeg，暂时无法导出成片。")), qPrintable(text));
    for (const char* remedy :
        { "① 把 ffmpeg 可执行文件放到应用目录", "② 设置环境变量 ORVANTA_FFMPEG", "③ 把 ffmpeg 所在目录加入系统 PATH" })
        QVERIFY2(text.contains(QString::fromUtf8(remedy)), remedy);
    // The options are disabled as one box, while the output and Start buttons are checked
    // separately.
    QVERIFY(!child<QWidget>(dialog, "exportOptionsBox")->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, "exportChooseOutputButton")->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, "exportStartButton")->isEnabled());
    // isHidden() reads the label's own state; isVisible() would also be false just because a
    // parent is hidden.
    QVERIFY(child<QLabel>(dialog, "exportValidationLabel")->isHidden());
    dialog->reject();
}

// A remembered format that the remembered precision can't deliver: the form falls back to MP4 for
// as long as the lossless mode is on, but leaves the stored choice alone.
void TestExportDialog::keyframeLosslessOffersOnlyMp4()
{
    config().setValue("export/precision", 0);
    // 1 is MKV · H.265, which clashes with precision 0, the keyframe-lossless mode.
    config().setValue("export/format", 1);
    const int id = test::storeRecording(m_source10);
    QPointer<ExportDialog> dialog = openDialog(id, m_source10);
    auto* formats = child<SegmentedPicker>(dialog, "exportFormatPicker");
    // Before the probe everything but "不带字幕" waits for ffmpeg.
    QCOMPARE(formats->button(0)->toolTip(), QStringLiteral("正在检测本机 ffmpeg…"));
    auto* subtitles = child<SegmentedPicker>(dialog, "exportSubtitlePicker");
    // isEnabledTo(subtitles) asks about the button only up to its picker, so a disabled box
    // further out doesn't affect the answer.
    QVERIFY(subtitles->button(0)->isEnabledTo(subtitles));
    QVERIFY(!subtitles->button(1)->isEnabledTo(subtitles));
    QVERIFY(waitReady(dialog));
    const QString reason
        = QStringLiteral("关键帧无损模式直接拷贝原视频流、不重新编码，只能输出 MP4 · H.264；要 MKV · H.265 "
                         "请改用智能重编码");
    QVERIFY(!formats->button(1)->isEnabled());
    QVERIFY(!formats->button(2)->isEnabled());
    QCOMPARE(formats->button(1)->toolTip(), reason);
    QVERIFY(formats->button(0)->isChecked());
    // The format in force is 0 although 1 is stored; the request built from the form follows the
    // one in force.
    QCOMPARE(dialog->format(), 0);
    QVERIFY(dialog->currentRequest().outputPath.endsWith(QStringLiteral(".mp4")));
    QVERIFY(child<QLabel>(dialog, "exportFormatHint")->text().contains(reason));
    // Reads the config file through a QSettings of its own, so the check covers what is on disk
    // and not just what ConfigManager holds. It must still be 1: the forced fallback isn't a
    // choice of the user.
    QSettings ini(m_env->root() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value("export/format").toInt(), 1);

    // A choice the user makes is remembered.
    child<SegmentedPicker>(dialog, "exportPrecisionPicker")->button(1)->click();
    QCOMPARE(config().value("export/precision").toInt(), 1);
    // Once the precision is re-encoding, the MKV button can be used again.
    QVERIFY(formats->button(1)->isEnabled());
    dialog->reject();
}

// Opened in 关键帧无损 with its warnings, then 智能重编码, MKV and back to MP4: after every change
// the dialog is as high as its content at its width, and the same form has the same height
// whichever way it was reached.
void TestExportDialog::heightFollowsTheForm()
{
    config().setValue("export/precision", 0);
    const int id = test::storeRecording(m_source10);
    QPointer<ExportDialog> dialog = openDialog(id, m_source10);
    QVERIFY(waitReady(dialog));
    // Compares with the height the layout asks for at the present width. Wrapped hints make that
    // height depend on the width, so a fixed size hint wouldn't do.
    const auto fits = [&] { return dialog->height() == dialog->heightForWidth(dialog->width()); };
    // Polled, because the resize may follow the change of content only after the event loop has
    // run.
    QTRY_VERIFY2(fits(),
        qPrintable(QStringLiteral("%1 / %2").arg(dialog->height()).arg(dialog->heightForWidth(dialog->width()))));
    QVERIFY(child<QLabel>(dialog, "exportFormatHint")->isVisible());
    auto* precisions = child<SegmentedPicker>(dialog, "exportPrecisionPicker");
    auto* formats = child<SegmentedPicker>(dialog, "exportFormatPicker");
    precisions->button(1)->click();
    QTRY_VERIFY(fits());
    // The reference height for re-encoding with MP4. It is reached again below by two routes,
    // through MKV and back and through the lossless mode and back, and must be the same both
    // times.
    const int smartMp4 = dialog->height();
    formats->button(1)->click();
    QTRY_VERIFY(fits());
    formats->button(0)->click();
    QTRY_VERIFY(fits());
    QCOMPARE(dialog->height(), smartMp4);
    precisions->button(0)->click();
    QTRY_VERIFY(fits());
    precisions->button(1)->click();
    QTRY_VERIFY(fits());
    QCOMPARE(dialog->height(), smartMp4);
    dialog->reject();
}

// Values outside the pickers' ranges, one below and two above, act as the defaults 0, 1 and 0, yet
// the config keeps them as they were.
void TestExportDialog::outOfRangeChoicesReadAsDefaults()
{
    config().setValue("export/precision", -1);
    config().setValue("export/subtitleEmbed", 3);
    config().setValue("export/format", 7);
    // No subtitles: the soft embed of the default falls back to none once probed.
    const int id = test::storeRecording(m_source10);
    QPointer<ExportDialog> dialog = openDialog(id, m_source10);
    QCOMPARE(dialog->precision(), 0);
    // Still the default soft embed, since the probes haven't answered yet. After waitReady() it is
    // 0, because the recording has no subtitles to embed.
    QCOMPARE(dialog->subtitleEmbed(), 1);
    QCOMPARE(dialog->format(), 0);
    QVERIFY(waitReady(dialog));
    auto* subtitles = child<SegmentedPicker>(dialog, "exportSubtitlePicker");
    QCOMPARE(dialog->subtitleEmbed(), 0);
    QCOMPARE(subtitles->button(1)->toolTip(), QStringLiteral("这条录制没有字幕"));
    // A separate .srt file needs subtitles too, so its check box is disabled along with the embed
    // button.
    QVERIFY(!child<QCheckBox>(dialog, "exportSidecarSrtCheck")->isEnabled());
    QCOMPARE(child<QLabel>(dialog, "exportSubtitleHint")->text(), QStringLiteral("这条录制没有字幕，成片不带字幕。"));
    QCOMPARE(child<QLabel>(dialog, "exportSubtitle")->text(),
        QStringLiteral("未做剪辑分析，按整条原片导出 · 原片保留不覆盖"));
    // With no decisions stored, the plan is one segment over the whole source, 0 to 10000 ms.
    QCOMPARE(dialog->effectiveKeepSegments().size(), 1);
    QCOMPARE(dialog->effectiveKeepSegments().first().endMs, 10000);
    // The three raw values are still there: neither reading them as defaults nor the fallback
    // after the probe writes to the config.
    QCOMPARE(config().value("export/precision").toInt(), -1);
    QCOMPARE(config().value("export/subtitleEmbed").toInt(), 3);
    QCOMPARE(config().value("export/format").toInt(), 7);
    dialog->reject();
}

// Puts a file where the default output goes and answers the question twice, first no and then yes.
void TestExportDialog::overwriteQuestion()
{
    const QString source = m_out->filePath(QStringLiteral("rec.mp4"));
    QVERIFY(QFile::copy(m_source10, source));
    const QString output = m_out->filePath(QStringLiteral("rec_剪辑.mp4"));
    QFile existing(output);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    // Three bytes stand in for an earlier export, so the size check at the end can tell whether a
    // real video has replaced them.
    existing.write("old");
    existing.close();
    const QDateTime modified = QFileInfo(output).lastModified();
    const int id = test::storeRecording(source);
    QPointer<ExportDialog> dialog = openDialog(id, source);
    QVERIFY(waitReady(dialog));

    // Asked without waiting: the click returns with the question standing over the dialog.
    auto* start = child<QPushButton>(dialog, "exportStartButton");
    QCOMPARE(test::modalsWaitedIn([start] { start->click(); }), 0);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->objectName(), QStringLiteral("exportOverwriteConfirm"));
    // The cast gives both sides the type QWidget*, which QCOMPARE needs.
    QCOMPARE(box->parentWidget(), static_cast<QWidget*>(dialog.data()));
    // Modal to the dialog's window only, so the click on Start can return while the box stands.
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->windowTitle(), QStringLiteral("文件已存在"));
    QCOMPARE(box->text(), QStringLiteral("以下文件已存在，继续导出会替换它们：\n%1\n\n要覆盖吗？").arg(output));
    box->escapeButton()->click(); // Cancel
    QCOMPARE(dialog->page(), ExportDialog::Page::Form);
    // An unchanged modification time shows that saying no left the old file untouched.
    QCOMPARE(QFileInfo(output).lastModified(), modified);

    // A no isn't remembered: Start asks again, and the new box is fetched afresh because the old
    // pointer may no longer be valid.
    start->click();
    box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    box->findChild<QAbstractButton*>(QStringLiteral("exportOverwriteButton"))->click();
    QVERIFY(waitForPage(dialog, ExportDialog::Page::Result));
    QCOMPARE(child<QLabel>(dialog, "exportResultTitle")->text(), QStringLiteral("成片已导出"));
    QVERIFY(QFileInfo(output).size() > 1000);
    dialog->reject();
}

// A yes replaces the files it named for the export it was asked before, nothing else: another
// output chosen meanwhile waits for the next Start, and closing the dialog withdraws the question.
// One question at a time: a second Start raises the standing one.
void TestExportDialog::overwriteAnswerActsOnWhatItNamed_data()
{
    // "meanwhile" is what happens between the question and its answer; "starts" tells whether the
    // export should run in the end.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("starts");
    QTest::newRow("nothing") << QString() << true;
    QTest::newRow("another output chosen") << QStringLiteral("output") << false;
    QTest::newRow("dialog closed") << QStringLiteral("close") << false;
}

void TestExportDialog::overwriteAnswerActsOnWhatItNamed()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, starts);
    // The source is filled in by hand, so these rows need no recording in the database.
    RecordingExportSource source;
    source.videoPath = m_source10;
    source.keepSegments = { { 0, 10000 } };
    auto* backend = new ScriptedBackend;
    // Lives on the stack and isn't deleted on close, so its page can still be read after reject().
    ExportDialog dialog(source, m_mainWindow.get(), backend);
    dialog.show();
    // Both answers are needed before Start can be used: what ffmpeg can do, and what the source
    // holds.
    emit backend->capabilitiesReady(usableCapabilities());
    emit backend->sourceProbed(tenSecondSource());
    const QString output = m_out->filePath(QStringLiteral("named.mp4"));
    // The output must exist when Start is clicked, otherwise no question would come up.
    QFile existing(output);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    dialog.setOutputPath(output);

    auto* start = child<QPushButton>(&dialog, "exportStartButton");
    QCOMPARE(test::modalsWaitedIn([start] { start->click(); }), 0);
    // A QPointer, since closing the dialog may delete the box.
    QPointer<QMessageBox> box = dialog.findChild<QMessageBox*>(QStringLiteral("exportOverwriteConfirm"));
    QVERIFY(box && box->isVisible());
    start->click();
    // The second click must not add another box; the count covers all message boxes below the
    // dialog.
    QCOMPARE(dialog.findChildren<QMessageBox*>().size(), 1);
    QVERIFY(box->isVisible());

    if (meanwhile == QLatin1String("output"))
        dialog.setOutputPath(m_out->filePath(QStringLiteral("other.mp4")));
    if (meanwhile == QLatin1String("close")) {
        dialog.reject();
        // Either deleted or merely hidden will do, as long as the question can't be answered any
        // more.
        QVERIFY(!box || !box->isVisible());
    } else {
        // In the "output" row this yes comes after the path changed from named.mp4 to other.mp4.
        // It was given for named.mp4, so no export starts for either of them.
        box->findChild<QAbstractButton*>(QStringLiteral("exportOverwriteButton"))->click();
    }
    // Where nothing may start, the recorded request is still default-built and its path compares
    // equal to an empty string.
    QCOMPARE(backend->started.outputPath, starts ? output : QString());
    QCOMPARE(dialog.page(), starts ? ExportDialog::Page::Progress : ExportDialog::Page::Form);
}

void TestExportDialog::cancellingReturnsToTheForm()
{
    // Re-encoding together with the 60 s source keeps the slicing stage going long enough to
    // cancel in it.
    config().setValue("export/precision", 1);
    const QString source = m_out->filePath(QStringLiteral("long.mp4"));
    QVERIFY(QFile::copy(m_source60, source));
    const int id = test::storeRecording(source);
    QPointer<ExportDialog> dialog = openDialog(id, source);
    QVERIFY(waitReady(dialog));
    QCOMPARE(dialog->precision(), 1);
    child<QPushButton>(dialog, "exportStartButton")->click();
    auto* stage = child<QLabel>(dialog, "exportStageLabel");
    // Cancels only once slicing has begun, so there is a live run to stop and there may be partial
    // files to clear away.
    QVERIFY(QTest::qWaitFor([&] { return stage->text() == QStringLiteral("正在切片…"); }, 60000));
    auto* cancel = child<QPushButton>(dialog, "exportCancelButton");
    cancel->click();
    // The click itself just changes the button, which is disabled against a second click. The form
    // comes back later, when the run has really ended.
    QCOMPARE(cancel->text(), QStringLiteral("正在取消…"));
    QVERIFY(!cancel->isEnabled());
    QVERIFY(waitForPage(dialog, ExportDialog::Page::Form, 60000));
    auto* notice = child<QLabel>(dialog, "exportNoticeLabel");
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("已取消导出，原片未改动，也没有留下半成品文件。"));
    QVERIFY(!QFileInfo::exists(m_out->filePath(QStringLiteral("long_剪辑.mp4"))));
    // Neither an output nor a hidden working folder may remain, as the notice promises.
    QCOMPARE(QDir(m_out->path()).entryList({ ".orvanta-export-*" }, QDir::Dirs | QDir::Hidden), QStringList());
    QVERIFY(child<QPushButton>(dialog, "exportStartButton")->isEnabled());
    // The notice stays through later changes of the form.
    child<SegmentedPicker>(dialog, "exportFormatPicker")->button(1)->click();
    QVERIFY(notice->isVisible());
    dialog->reject();
}

// A failed run followed by a good one in the same dialog, to show that the result page is set up
// anew and nothing of the failure lingers.
void TestExportDialog::failureThenSecondExport()
{
    const QString source = m_out->filePath(QStringLiteral("rec.mp4"));
    QVERIFY(QFile::copy(m_source10, source));
    const int id = test::storeRecording(source);
    QPointer<ExportDialog> dialog = openDialog(id, source);
    QStringList revealed;
    // Takes the place of showing the file in the desktop's file manager, and records each path.
    dialog->setRevealHandler([&](const QString& path) { revealed << path; });
    QVERIFY(waitReady(dialog));

    // Set after waitReady(), so the dialog's probes are already done and the mode meets the export
    // run alone.
    qputenv("FAKE_FFMPEG_MODE", "concat-fails");
    child<QPushButton>(dialog, "exportStartButton")->click();
    QVERIFY(waitForPage(dialog, ExportDialog::Page::Result));
    QCOMPARE(child<QLabel>(dialog, "exportResultTitle")->text(), QStringLiteral("导出失败"));
    QCOMPARE(
        child<QLabel>(dialog, "exportResultDetail")->text(), QStringLiteral("原片未改动。可以返回修改选项后重试。"));
    QVERIFY(child<QLabel>(dialog, "exportErrorLabel")->isVisible());
    QVERIFY(!child<QLabel>(dialog, "exportErrorLabel")->text().isEmpty());
    auto* back = child<QPushButton>(dialog, "exportBackButton");
    QVERIFY(back->isVisible());
    QCOMPARE(back->text(), QStringLiteral("返回修改"));
    // There is no file to show after a failure, so the reveal button is gone and the done button
    // reads 关闭.
    QVERIFY(child<QPushButton>(dialog, "exportRevealButton")->isHidden());
    QCOMPARE(child<QPushButton>(dialog, "exportDoneButton")->text(), QStringLiteral("关闭"));
    QVERIFY(!QFileInfo::exists(m_out->filePath(QStringLiteral("rec_剪辑.mp4"))));

    // Back to the normal mode before the retry; processes started from now on inherit the
    // environment without it.
    qunsetenv("FAKE_FFMPEG_MODE");
    back->click();
    QCOMPARE(dialog->page(), ExportDialog::Page::Form);
    const QString second = m_out->filePath(QStringLiteral("second.mp4"));
    // Stands in for the file dialog and answers at once. A wrong caption or filter gives an empty
    // path, so that the comparison of the output path below fails. The right one gives "second"
    // without an extension, and the request must say second.mp4.
    dialog->setOutputChooser(
        [&](QWidget*, const QString& caption, const QString&, const QString& filter, FileChosen chosen) {
            chosen(caption == QStringLiteral("选择成片保存位置") && filter == QStringLiteral("MP4 · H.264 视频 (*.mp4)")
                    ? m_out->filePath(QStringLiteral("second"))
                    : QString());
        });
    child<QPushButton>(dialog, "exportChooseOutputButton")->click();
    QCOMPARE(dialog->currentRequest().outputPath, second); // the extension added
    child<QPushButton>(dialog, "exportStartButton")->click();
    QVERIFY(waitForPage(dialog, ExportDialog::Page::Result));
    QCOMPARE(child<QLabel>(dialog, "exportResultTitle")->text(), QStringLiteral("成片已导出"));
    auto* reveal = child<QPushButton>(dialog, "exportRevealButton");
    QVERIFY(reveal->isVisible());
    reveal->click();
    // Exactly one entry: the failed run revealed nothing, and the click passed on the path chosen
    // for the second run.
    QCOMPARE(revealed, QStringList { second });
    dialog->reject();
}

void TestExportDialog::progressPage_data()
{
    QTest::addColumn<int>("precision");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("stage");
    // The bar runs to 1000 and is rounded, 456.7 to 457, while the percentage is cut down, 45.67
    // to 45%. Precision 0 gives the lossless wording of the stage.
    QTest::newRow("lossless slicing") << 0 << 0.4567 << 2 << 5 << 457 << "45%"
                                      << "正在无损切片…";
    // A fraction below zero is held at 0 in both bar and label.
    QTest::newRow("slicing") << 1 << -0.2 << 2 << 5 << 0 << "0%"
                             << "正在切片…";
    // A fraction above one is held at 1000 and 100%. Segment 5 of 5 is expected to read as
    // joining, no longer as slicing.
    QTest::newRow("joining") << 1 << 1.3 << 5 << 5 << 1000 << "100%"
                             << "正在拼接成片…";
    // Here number and count are equal too, both 0, but with no segments known this must not read
    // as joining.
    QTest::newRow("no segments") << 0 << 0.5 << 0 << 0 << 500 << "50%"
                                 << "正在无损切片…";
}

void TestExportDialog::progressPage()
{
    QFETCH(int, precision);
    QFETCH(double, fraction);
    QFETCH(int, segment);
    QFETCH(int, segments);
    QFETCH(int, bar);
    QFETCH(QString, percent);
    QFETCH(QString, stage);
    // Stored before the dialog is built, because the form takes its precision from the config.
    config().setValue("export/precision", precision);
    RecordingExportSource source;
    source.recordingId = 1;
    source.videoPath = m_source10;
    source.keepSegments = { { 0, 10000 } };
    auto* backend = new ScriptedBackend;
    ExportDialog dialog(source, m_mainWindow.get(), backend);
    // The dialog takes ownership of the backend it is given, so the test never deletes it.
    QCOMPARE(backend->parent(), &dialog);
    // Both probes are asked for in the constructor, before the dialog is ever shown.
    QCOMPARE(backend->capabilityProbes, 1);
    QCOMPARE(backend->probedPath, m_source10);
    emit backend->capabilitiesReady(usableCapabilities());
    SourceInfo info;
    info.ok = true;
    info.durationUs = 10000000;
    info.fileSize = 2000000;
    info.frameRateNum = 30;
    info.videoCodec = QStringLiteral("h264");
    info.width = 640;
    info.height = 360;
    info.hasAudio = true;
    info.audioCodec = QStringLiteral("aac");
    // A keyframe at each full second from 0 to 9 s.
    for (int s = 0; s < 10; ++s)
        info.keyframesUs << s * 1000000LL;
    emit backend->sourceProbed(info);
    auto* start = child<QPushButton>(&dialog, "exportStartButton");
    // If Start is disabled, its tooltip is printed with the failure.
    QVERIFY2(start->isEnabled(), qPrintable(start->toolTip()));
    start->click();
    // The scripted backend writes no file and the real exports use copies, so nothing lies at the
    // default output beside m_source10 and Start goes ahead without a question.
    QCOMPARE(backend->started.outputPath, ExportDialog::defaultOutputPath(m_source10, OutputFormat::Mp4));
    ExportProgress progress;
    progress.fraction = fraction;
    progress.segmentNumber = segment;
    progress.segmentCount = segments;
    // Differs from the segment numbers of the rows on purpose of the check below: the detail label
    // shows this text as it stands and doesn't build its own.
    progress.phaseText = QStringLiteral("片段 3/5");
    emit backend->progress(progress);
    QCOMPARE(child<QProgressBar>(&dialog, "exportProgressBar")->value(), bar);
    QCOMPARE(child<QLabel>(&dialog, "exportPercentLabel")->text(), percent);
    QCOMPARE(child<QLabel>(&dialog, "exportStageLabel")->text(), stage);
    QCOMPARE(child<QLabel>(&dialog, "exportStageDetailLabel")->text(), QStringLiteral("片段 3/5"));

    // Paths that needn't exist: the result page is written from these fields alone. 8000 ms
    // becomes 00:08, and both files appear by name without their folder.
    ExportResult result;
    result.outputPath = QStringLiteral("/x/out.mp4");
    result.sidecarPath = QStringLiteral("/x/out.srt");
    result.durationMs = 8000;
    result.fileSize = 5767168;
    result.warnings = { QStringLiteral("甲"), QStringLiteral("乙") };
    // Cleared before finished is emitted, so that isBusy() already says no when the dialog handles
    // the result.
    backend->busy = false;
    emit backend->finished(result);
    QCOMPARE(dialog.page(), ExportDialog::Page::Result);
    QCOMPARE(child<QLabel>(&dialog, "exportResultDetail")->text(),
        QStringLiteral("%1 · 00:08 · out.mp4\n字幕：out.srt").arg(ExportDialog::fmtSize(5767168)));
    QCOMPARE(child<QLabel>(&dialog, "exportWarningsLabel")->text(), QStringLiteral("请留意：\n· 甲\n· 乙"));
    // A late progress changes nothing.
    progress.fraction = 0.1;
    emit backend->progress(progress);
    QCOMPARE(child<QProgressBar>(&dialog, "exportProgressBar")->value(), bar);
}

void TestExportDialog::closingWhileRunningCancels()
{
    RecordingExportSource source;
    source.videoPath = m_source10;
    source.keepSegments = { { 0, 10000 } };
    // The QPointer turns null when the backend is destroyed. As the backend is a child of the
    // dialog, that also shows that the dialog is gone.
    QPointer<ScriptedBackend> backend = new ScriptedBackend;
    auto* dialog = new ExportDialog(source, m_mainWindow.get(), backend);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->reject(); // idle: nothing to cancel
    QTRY_VERIFY(!backend);

    backend = new ScriptedBackend;
    dialog = new ExportDialog(source, m_mainWindow.get(), backend);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    emit backend->capabilitiesReady(usableCapabilities());
    emit backend->sourceProbed(tenSecondSource());
    // From here isBusy() is true, which makes the closing below a closing in the middle of an
    // export.
    child<QPushButton>(dialog, "exportStartButton")->click();
    QVERIFY(backend->busy);
    m_log->mark();
    // Escape goes through QDialog's own key handling and ends in the same reject() as a direct
    // call.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCOMPARE(m_log->count("INF", QStringLiteral("ExportDialog: 导出中关闭窗口 → 取消导出")), 1);
    // The window goes at once, although this backend never reports that the cancel has taken
    // effect.
    QVERIFY(!dialog->isVisible());
    QTRY_VERIFY(!backend); // destroyed with the dialog, without waiting for the answer
}

// Closing the dialog stops its source probe (a large file is read whole), whether the dialog goes
// with it or stays.
void TestExportDialog::closingStopsTheSourceProbe()
{
    RecordingExportSource source;
    source.videoPath = m_source10;
    source.keepSegments = { { 0, 10000 } };
    QPointer<ScriptedBackend> backend = new ScriptedBackend;
    auto* dialog = new ExportDialog(source, m_mainWindow.get(), backend);
    // Opened without WA_DeleteOnClose, so the dialog and its backend are still there after
    // reject() and the count of stops can be read.
    dialog->open();
    QCOMPARE(backend->probedPath, m_source10);
    QCOMPARE(backend->probeStops, 0);
    dialog->reject();
    QCOMPARE(backend->probeStops, 1);
    // Takes the backend with it as a child within the delete itself, so the check below needs no
    // waiting.
    delete dialog;
    QVERIFY(!backend);
}

// A source written to since the dialog read it is read again by the export.
void TestExportDialog::changedSourceIsReadAgain()
{
    const QString source = m_out->filePath(QStringLiteral("rec.mp4"));
    QVERIFY(QFile::copy(m_source10, source));
    const int id = test::storeRecording(source);
    QVERIFY(id > 0);
    QPointer<ExportDialog> dialog = openDialog(id, source);
    QVERIFY(waitReady(dialog));
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // A minute ahead, so the time surely differs from the one the dialog saw, even if copy and
    // change fall within the same tick of the file system. The content stays the same: the changed
    // time alone must cause the new reading.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    child<QPushButton>(dialog, "exportStartButton")->click();
    QVERIFY(waitForPage(dialog, ExportDialog::Page::Result));
    QCOMPARE(child<QLabel>(dialog, "exportResultTitle")->text(), QStringLiteral("成片已导出"));
    // The start of the message that exportsTheKeptSegments() expects once; here it must be absent.
    QCOMPARE(m_log->count("INF", QStringLiteral("CutExportService: 原片未变")), 0);
    child<QPushButton>(dialog, "exportDoneButton")->click();
    QTRY_VERIFY(!dialog);
}

void TestExportDialog::cutShortFileShowsWhatItHolds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("codec");
    // At 25 frames a second, -g 10 allows at most 0.4 s between keyframes.
    QTest::newRow("mkv") << QStringLiteral("short.mkv") << QStringList { "-c:v", "libx264", "-preset", "ultrafast", "-g", "10" };
    QTest::newRow("webm") << QStringLiteral("short.webm")
                          << QStringList { "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-g", "10", "-b:v", "400k" };
}

// A 20 s file whose header says 20 s, its second half cut off (a recording the machine stopped
// writing): the form's length is what the file still holds, about 10 s, never the header's 00:20,
// with a plan and without one.
void TestExportDialog::cutShortFileShowsWhatItHolds()
{
    QFETCH(QString, name);
    QFETCH(QStringList, codec);
    // Taken from PATH and not from ORVANTA_FFMPEG, which init() has pointed at the fake.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg is needed to make the cut-short file");
    const QString path = m_out->filePath(name);
    QProcess make;
    make.start(ffmpeg, QStringList { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=20:size=320x240:rate=25" } + codec
            + QStringList { path });
    QVERIFY(make.waitForFinished(120000));
    QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
    QFile file(path);
    // Cuts off the second half of the bytes. The header at the start of the file stays and still
    // tells of 20 s.
    QVERIFY(file.resize(file.size() / 2));
    const qint64 heldMs = services::cutexport::MediaProbe::playableUs(path) / 1000;
    // Half the bytes needn't be half the time, so a wide range is allowed, yet one that leaves out
    // the 20 s of the header. The exact expectation is then taken from the file itself.
    QVERIFY2(heldMs > 6000 && heldMs < 14000, qPrintable(QString::number(heldMs)));
    const QString held = ExportDialog::fmtDuration(heldMs);

    // Picks the word after "时长 " out of the estimate. Without a match the whole text is returned,
    // so a failing comparison prints what the label really said.
    const auto shownLength = [this](ExportDialog* dialog) {
        const QString text = child<QLabel>(dialog, "exportEstimateLabel")->text();
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("时长 (\\S+)")).match(text);
        return match.hasMatch() ? match.captured(1) : text;
    };
    // Without a plan: the whole file.
    const int id = test::storeRecording(path);
    QVERIFY(id > 0);
    QPointer<ExportDialog> dialog = openDialog(id, path);
    QVERIFY(dialog);
    // A length in the form 00:10 has a colon; waiting for it gets past the texts shown while the
    // probe runs.
    QTRY_VERIFY_WITH_TIMEOUT(shownLength(dialog).contains(QLatin1Char(':')), 30000);
    QCOMPARE(shownLength(dialog), held);
    QVERIFY(shownLength(dialog) != QStringLiteral("00:20"));
    // Gone before the plan is stored, so the next dialog is a new one that starts with that plan.
    delete dialog;

    // With a plan made on the header's 20 s: 2 s cut out, kept up to where the file ends.
    QCOMPARE(CutDecision::replaceForRecording(id,
                 { { 0, "keep", 0, 2000, {}, 1.0, true }, { 1, "cut", 2000, 4000, "静音", 0.9, true },
                     { 2, "keep", 4000, 20000, {}, 1.0, true } }),
        3);
    dialog = openDialog(id, path);
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(shownLength(dialog).contains(QLatin1Char(':')), 30000);
    // The plan keeps 0–2 s and 4–20 s, the latter clipped to where the file ends. With 10000 ms
    // held, that is 2000 + 6000 = 8000, the held length less the 2000 ms cut out.
    QCOMPARE(shownLength(dialog), ExportDialog::fmtDuration(heldMs - 2000));
    delete dialog;
}

// 导出成片 opens centred over the window that asked, wherever that window is, every time.
void TestExportDialog::opensOverTheWindowThatAsked()
{
    const QString source = m_out->filePath(QStringLiteral("rec.mp4"));
    QVERIFY(QFile::copy(m_source10, source));
    const int id = test::storeRecording(source);
    QVERIFY(id > 0);
    // The window must be on screen before it is moved and its frame is measured.
    QVERIFY(QTest::qWaitForWindowExposed(m_mainWindow.get()));
    const QRect screen = m_mainWindow->screen()->availableGeometry();
    // i % 3 gives three columns and i % 2 two rows, so the 30 rounds pass through six positions
    // five times each.
    for (int i = 0; i < 30; ++i) {
        // Here and there on the screen, never at its centre.
        m_mainWindow->move(screen.left() + 40 + (i % 3) * 400, screen.top() + 30 + (i % 2) * 300);
        // Under X a move takes effect later, so the position is polled before the dialog opens
        // over it.
        QTRY_COMPARE(m_mainWindow->pos(), QPoint(screen.left() + 40 + (i % 3) * 400, screen.top() + 30 + (i % 2) * 300));
        QPointer<ExportDialog> dialog = openDialog(id, source);
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Taken after the move has settled; the window then stays put for the rest of the round.
        const QRect over = m_mainWindow->frameGeometry();
        const auto centred = [&] {
            const QPoint offset = dialog->frameGeometry().center() - over.center();
            // Two pixels of play, as the centre of a frame with an even width or height is rounded
            // to a whole pixel.
            return std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2;
        };
        QTRY_VERIFY2(centred(), qPrintable(QStringLiteral("round %1: dialog at %2,%3 %4x%5 over %6,%7 %8x%9")
                                               .arg(i)
                                               .arg(dialog->frameGeometry().x())
                                               .arg(dialog->frameGeometry().y())
                                               .arg(dialog->frameGeometry().width())
                                               .arg(dialog->frameGeometry().height())
                                               .arg(over.x())
                                               .arg(over.y())
                                               .arg(over.width())
                                               .arg(over.height())));
        dialog->reject();
        // The dialog must be gone before the next round, so that each round tests a fresh opening.
        QTRY_VERIFY(!dialog);
    }
}

// Supplies main() for this test. Since the class with Q_OBJECT is declared in a .cpp file, its moc
// output has to be included below.
ORVANTA_XVFB_ONLY_TEST_MAIN(TestExportDialog)

#include "tst_export_dialog.moc"
