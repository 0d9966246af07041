// The export dialog, the subtitle review panel and the script alignment dialog for page-shots,
// on rows of their own in the seeded data folder's orvanta.db. The dialog runs on a backend that
// answers at once, so every state shows without an ffmpeg run. The panel and the alignment dialog
// take their looks when built, so each state rebuilds them on a theme change, as the recording
// detail page does.
#include "PageShots.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "cut/ExportPlanner.h"
#include "database/AlignmentFinding.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "ui/cut/ExportBackend.h"
#include "ui/cut/ExportDialog.h"
#include "ui/cut/ScriptAlignDialog.h"
#include "ui/cut/SubtitleReviewPanel.h"
#include "ui/kit/UiStyle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvanta::pageshots::exportshots
{
namespace
{

using namespace services::cutexport;

// A backend whose answers the states give by hand.
class ShotBackend : public ExportBackend
{
public:
    using ExportBackend::ExportBackend;
    // The two probe overrides send nothing, so the dialog hears about ffmpeg and the source only
    // when a state emits capabilitiesReady and sourceProbed itself. With Answer::None neither is
    // emitted.
    void probeCapabilitiesAsync() override { }
    void probeSourceAsync(const QString&) override { }
    // Only raises the flag: no progress, finished or failed signal follows, so a state that clicks
    // the start button emits the outcome it wants to show.
    void start(const ExportRequest&) override { busy = true; }
    void cancel() override { busy = false; }
    bool isBusy() const override { return busy; }
    // Public so that a state can lower it by hand before it emits finished or failed.
    bool busy = false;
};

// The migrations run only when the database file has opened, as && stops at the first failure.
// True means the schema is ready for store() and the batch inserts.
bool openDatabase(const QString& dataDir)
{
    auto& manager = Singleton<database::DatabaseManager>::instance();
    return manager.initialize(dataDir + QStringLiteral("/orvanta.db"))
        && database::MigrationRunner::run(manager.diskDatabase());
}

// A recording of the seeded folder with a stand-in video file beside it.
int seedRecording(const QString& dataDir, const QString& name, const QStringList& lines)
{
    // 0 stands for failure here and after store(); a recording that was stored returns its own id.
    if (!openDatabase(dataDir))
        return 0;
    const QString path = dataDir + QStringLiteral("/recordings/") + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile video(path);
    // An existing file is left as it is, so a second run in the same folder keeps it. The 4096
    // bytes matter later: exportDialog scales this size up into the source size it reports.
    if (!video.exists() && video.open(QIODevice::WriteOnly))
        video.write(QByteArray(4096, '\0'));
    database::Recording recording;
    recording.filePath = path;
    recording.fileName = name;
    recording.title = QStringLiteral("课程录屏 · 第 3 讲");
    // The recording has to be stored before the subtitles are inserted, because they are attached
    // through recording.id.
    if (!recording.store())
        return 0;
    QList<database::Subtitle::Item> items;
    for (int i = 0; i < lines.size(); ++i)
        items.append({ 1200 + i * 3400, 1200 + i * 3400 + 3000, lines.at(i), {} });
    if (!items.isEmpty())
        database::Subtitle::insertBatch(recording.id, items, QStringLiteral("shots"));
    return recording.id;
}

// The order counts: the edits state polishes row 1 and retypes row 3, and the cards state takes
// the first three lines. The number of lines also goes into the name of the video file.
const QStringList kLines { QStringLiteral("大家好，今天我们来讲怎么把录屏剪成一条干净的成片。"),
    QStringLiteral("嗯，先打开录制库，找到刚才那条录制。"), QStringLiteral("双击字幕可以直接改错字。"),
    QStringLiteral("改完点保存，字幕就写回录制库了。"), QStringLiteral("接下来我们看脚本对齐，它会对照讲稿大纲。"),
    QStringLiteral("最后导出成片，原片不会被覆盖。") };

// Both probed and ok are set, unlike the NoFfmpeg answer, which sets probed and an error text
// only.
FfmpegCapabilities usableCapabilities()
{
    FfmpegCapabilities caps;
    caps.probed = true;
    caps.ok = true;
    caps.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
    caps.version = QStringLiteral("ffmpeg version 5.1");
    caps.encoders
        = { "libx264", "libx265", "libvpx-vp9", "aac", "flac", "libopus", "mov_text", "ass", "webvtt", "srt" };
    caps.filters = { "subtitles", "concat", "trim", "atrim", "aresample", "setpts", "asetpts", "scale", "fps" };
    caps.muxers = { "mp4", "matroska", "webm", "concat", "srt" };
    return caps;
}

SourceInfo probedSource(qint64 fileSize)
{
    SourceInfo info;
    info.ok = true;
    // 754 seconds in microseconds. It has to agree with the last keep segment in exportDialog,
    // which ends at 754000 milliseconds.
    info.durationUs = 754000000;
    info.fileSize = fileSize;
    info.bitRate = 4000000;
    info.frameRateNum = 30;
    info.videoCodec = QStringLiteral("h264");
    info.width = 1920;
    info.height = 1080;
    info.hasAudio = true;
    info.audioCodec = QStringLiteral("aac");
    // One keyframe every two seconds, from 0 to 752 s, 377 in all. The inner cut edges in
    // exportDialog, at 120, 150, 400 and 430 s, are even seconds, so each falls exactly on a
    // keyframe.
    for (qint64 s = 0; s < 754; s += 2)
        info.keyframesUs << s * 1000000;
    return info;
}

// The height the dialog takes on screen: its layout settles only once it has been shown.
QWidget* fitted(QWidget* dialog)
{
    dialog->show();
    QCoreApplication::processEvents();
    dialog->adjustSize();
    // Wrapped text can need more height at this width than adjustSize gave, so the layout is asked
    // again and the larger value wins. The widget must have a layout, as it is used without a
    // check.
    dialog->resize(dialog->width(), qMax(dialog->height(), dialog->layout()->totalHeightForWidth(dialog->width())));
    dialog->hide(); // the harness shows it in its page
    return dialog;
}

// Which probe answers exportDialog emits: none at all, a working ffmpeg with a source, or a
// missing ffmpeg with a source.
enum class Answer { None, Ready, NoFfmpeg };

// The export dialog of a seeded recording with two accepted cuts, embedded in the page.
ExportDialog* exportDialog(const QString& dataDir, const QString& name, Answer answer, ShotBackend** out = nullptr)
{
    const int id = seedRecording(dataDir, name, kLines);
    RecordingExportSource source;
    source.recordingId = id;
    source.videoPath = dataDir + QStringLiteral("/recordings/") + name;
    // The gaps at 120000 to 150000 and 400000 to 430000 are the two accepted cuts. What is kept
    // adds up to 120000 + 250000 + 324000 = 694000 ms, the duration the success state reports.
    source.keepSegments = { { 0, 120000 }, { 150000, 400000 }, { 430000, 754000 } };
    source.acceptedCutCount = 2;
    source.subtitles = database::Subtitle::findByRecording(id);
    // The dialog gets the backend in its constructor, before anything is emitted, because a Qt
    // signal sent before its receiver is connected is lost.
    auto* backend = new ShotBackend;
    auto* dialog = new ExportDialog(source, nullptr, backend);
    dialog->setAttribute(Qt::WA_StyledBackground);
    if (answer == Answer::Ready) {
        emit backend->capabilitiesReady(usableCapabilities());
        // The 4096 byte file becomes a source of 409,600,000 bytes, a believable size for a video
        // of over twelve minutes. The file was closed when seedRecording returned, so its size is
        // final here.
        emit backend->sourceProbed(probedSource(QFileInfo(source.videoPath).size() * 100000));
    } else if (answer == Answer::NoFfmpeg) {
        FfmpegCapabilities none;
        none.probed = true;
        none.error = QStringLiteral("未找到 ffmpeg（设 ORVANTA_FFMPEG、放到应用目录或加入 PATH）");
        emit backend->capabilitiesReady(none);
        emit backend->sourceProbed(probedSource(300000000));
    }
    if (out)
        *out = backend;
    // Fitted only after the answers have been emitted, since they can change what the dialog shows
    // and so the height it needs.
    fitted(dialog);
    return dialog;
}

// Looks the button up by object name and gives null when there is none. The callers click the
// result directly, so the name here must stay the same as the dialog's.
QPushButton* startOf(QWidget* dialog)
{
    return dialog->findChild<QPushButton*>(QStringLiteral("exportStartButton"));
}

// Builds its content again after every theme change, keeping its size.
class Rebuilding : public QWidget
{
public:
    Rebuilding(std::function<QWidget*()> build, const QSize& size)
        : m_build(std::move(build))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        rebuild();
        resize(size);
        // The build function runs once in the constructor and again on each theme change, so it
        // must be repeatable and may capture only values that outlive the call that made it.
        UiStyle::onThemeChanged(this, [this] { rebuild(); });
    }

private:
    void rebuild()
    {
        // On the first run this deletes a null pointer, which does nothing. Later, deleting the
        // old widget also takes it out of the layout, and addWidget makes this widget the parent
        // of the new one.
        delete m_content;
        m_content = m_build();
        layout()->addWidget(m_content);
    }
    std::function<QWidget*()> m_build;
    QWidget* m_content = nullptr;
};

QWidget* subtitlePanel(
    const QString& dataDir, const QStringList& lines, const std::function<void(SubtitleReviewPanel*, int)>& dress)
{
    // Seeding stays outside the build function, so a theme change adds no second recording. The
    // line count keeps the files of the states apart: subtitles-6.mp4, subtitles-3.mp4 and
    // subtitles-0.mp4.
    const int id = seedRecording(dataDir, QStringLiteral("subtitles-%1.mp4").arg(lines.size()), lines);
    return new Rebuilding(
        [id, dress] {
            auto* panel = new SubtitleReviewPanel;
            panel->setRecording(id);
            // Runs on every rebuild, after the panel has its recording, so whatever it writes to
            // the database has to bear repeating.
            if (dress)
                dress(panel, id);
            return panel;
        },
        QSize(760, 520));
}

QWidget* alignDialog(const QString& dataDir, bool withFindings)
{
    const int id = seedRecording(dataDir, QStringLiteral("align-%1.mp4").arg(withFindings), kLines);
    if (withFindings) {
        // Script path and findings are written once, before the first dialog is built, and each
        // rebuild finds the same rows. The three findings cover three kinds and three severities.
        database::Recording::updateScriptPath(id, dataDir + QStringLiteral("/outline.md"));
        database::AlignmentFinding::replaceForRecording(id,
            { { "missing", "导出前先检查剪辑", "讲解里没有提到导出前的检查", "high" },
                { "wrong", "字幕保存的位置", "说成了保存到文件，实际写回录制库", "medium" },
                { "disorder", "脚本对齐", "在导出之后才讲，大纲里在导出之前", "low" } });
    }
    return new Rebuilding(
        [id] {
            auto* dialog = new ScriptAlignDialog(id, QStringLiteral("课程录屏 · 第 3 讲"), nullptr);
            dialog->setAttribute(Qt::WA_StyledBackground);
            return dialog;
        },
        QSize(600, 560));
}

// The shots are registered as a side effect of initialising this constant, before main runs. The
// && chain means that an add returning false would keep the ones after it from being registered.
const bool registered
    = PageShots::add(QStringLiteral("export"), QStringLiteral("probing"),
          [](const QString& dataDir) { return exportDialog(dataDir, QStringLiteral("probing.mp4"), Answer::None); })
    && PageShots::add(QStringLiteral("export"), QStringLiteral("ready"),
        [](const QString& dataDir) { return exportDialog(dataDir, QStringLiteral("ready.mp4"), Answer::Ready); })
    && PageShots::add(QStringLiteral("export"), QStringLiteral("no-ffmpeg"),
        [](const QString& dataDir) { return exportDialog(dataDir, QStringLiteral("no-ffmpeg.mp4"), Answer::NoFfmpeg); })
    && PageShots::add(QStringLiteral("export"), QStringLiteral("mkv-refused"),
        [](const QString& dataDir) {
            // Keyframe-lossless with MKV remembered: MP4 is the only format it can write.
            auto& config = Singleton<ConfigManager>::instance();
            config.setValue(QStringLiteral("export/precision"), 0);
            config.setValue(QStringLiteral("export/format"), 1);
            QWidget* dialog = exportDialog(dataDir, QStringLiteral("mkv.mp4"), Answer::Ready);
            // The settings are shared by the whole process, so they are removed once the dialog is
            // built and probed; otherwise later states would start from them too.
            config.remove(QStringLiteral("export/precision"));
            config.remove(QStringLiteral("export/format"));
            return dialog;
        })
    && PageShots::add(
        QStringLiteral("export"), QStringLiteral("overwrite"),
        [](const QString& dataDir) {
            // Written before the dialog is built, beside the recording overwrite.mp4. WriteOnly
            // truncates, so every run leaves the same three bytes.
            QFile existing(dataDir + QStringLiteral("/recordings/overwrite_剪辑.mp4"));
            if (existing.open(QIODevice::WriteOnly))
                existing.write("old");
            return exportDialog(dataDir, QStringLiteral("overwrite.mp4"), Answer::Ready);
        },
        [](QWidget* built) {
            auto* dialog = static_cast<ExportDialog*>(built);
            // The box is made straight from the dialog's current output path, without a click on
            // start, and it is shown with show() so that the call returns at once.
            QMessageBox* box = ExportDialog::makeOverwriteQuestion({ dialog->currentRequest().outputPath }, dialog);
            box->setWindowModality(Qt::NonModal);
            box->show();
            // The box is a window of its own, so the point inside the dialog is turned into screen
            // coordinates. It moves after show(), which may place the window itself.
            box->move(dialog->mapToGlobal(QPoint(20, 120)));
        })
    && PageShots::add(QStringLiteral("export"), QStringLiteral("progress"),
        [](const QString& dataDir) {
            ShotBackend* backend = nullptr;
            ExportDialog* dialog = exportDialog(dataDir, QStringLiteral("progress.mp4"), Answer::Ready, &backend);
            startOf(dialog)->click();
            PlanStep step;
            // The count matches the three keep segments of the source.
            step.segmentIndex = 1;
            step.segmentCount = 3;
            ExportProgress progress;
            progress.fraction = 0.45;
            progress.segmentNumber = step.segmentIndex;
            progress.segmentCount = step.segmentCount;
            const ExportRequest request = dialog->currentRequest();
            // The planner words the phase from the dialog's own request, so the text fits the
            // chosen precision and subtitle mode. Its 0.35 is separate from the 0.45 given as the
            // fraction above.
            progress.phaseText = ExportPlanner::phaseText(step, request.precision, request.subtitleEmbed, 0.35);
            emit backend->progress(progress);
            // Fitted a second time, because the progress arrived after exportDialog had already
            // settled the height.
            return fitted(dialog);
        })
    && PageShots::add(QStringLiteral("export"), QStringLiteral("success"),
        [](const QString& dataDir) {
            ShotBackend* backend = nullptr;
            ExportDialog* dialog = exportDialog(dataDir, QStringLiteral("success.mp4"), Answer::Ready, &backend);
            startOf(dialog)->click();
            ExportResult result;
            result.outputPath = dialog->currentRequest().outputPath;
            result.durationMs = 694000;
            // 694 s at the source's 4,000,000 bits per second, divided by 8, gives 347,000,000
            // bytes.
            result.fileSize = 347000000;
            // Lowered before the signal, so that a slot asking isBusy() while it handles the
            // result finds the backend idle.
            backend->busy = false;
            emit backend->finished(result);
            return fitted(dialog);
        })
    && PageShots::add(QStringLiteral("export"), QStringLiteral("failure"),
        [](const QString& dataDir) {
            ShotBackend* backend = nullptr;
            ExportDialog* dialog = exportDialog(dataDir, QStringLiteral("failure.mp4"), Answer::Ready, &backend);
            startOf(dialog)->click();
            backend->busy = false;
            emit backend->failed(
                QStringLiteral("拼接成片失败（ffmpeg 退出码 1）：concat: Invalid data found when processing input"));
            return fitted(dialog);
        })
    && PageShots::add(QStringLiteral("subtitles"), QStringLiteral("edits"),
        [](const QString& dataDir) {
            return subtitlePanel(dataDir, kLines, [](SubtitleReviewPanel* panel, int id) {
                const QList<database::Subtitle> rows = database::Subtitle::findByRecording(id);
                // The polished text is written only while row 1 has none, so a rebuild after a
                // theme change does not write it again.
                if (rows.size() > 2 && rows.at(1).polishedText.isEmpty())
                    database::Subtitle::updatePolishedBatch(
                        { { rows.at(1).id, QStringLiteral("先打开录制库，找到刚才那条录制。") } });
                // setRecording ran before the polished text was stored, so the rows are read
                // again.
                panel->reload();
                // 8000 is where the third line starts: 1200 + 2 * 3400.
                panel->setPlaybackPosition(8000);
                auto* table = panel->findChild<QTableWidget*>(QStringLiteral("subtitleReviewTable"));
                // Comes after reload(), which fills the table; an edit typed earlier would be made
                // on the old rows. The row is the fourth line of kLines.
                table->item(3, 1)->setText(QStringLiteral("改完点「保存修改」，字幕就写回录制库了。"));
            });
        })
    && PageShots::add(QStringLiteral("subtitles"), QStringLiteral("empty"),
        [](const QString& dataDir) {
            return subtitlePanel(dataDir, {}, [](SubtitleReviewPanel* panel, int) {
                panel->setRecognitionAvailability(
                    false, QStringLiteral("还没有配置阿里云语音识别，请先到设置里填写 AccessKey"));
            });
        })
    && PageShots::add(QStringLiteral("subtitles"), QStringLiteral("cards"),
        [](const QString& dataDir) {
            const QStringList lines = kLines.mid(0, 3);
            // dataDir is captured by value, since the panel is built again long after this
            // function's reference parameter has gone.
            return subtitlePanel(dataDir, lines, [dataDir](SubtitleReviewPanel* panel, int id) {
                database::Recording::updateScriptPath(id, dataDir + QStringLiteral("/outline.md"));
                // Stored once and kept on later rebuilds. The texts include an ampersand, angle
                // brackets and empty details, to show how the cards cope with characters that rich
                // text treats as markup.
                if (database::AlignmentFinding::findByRecording(id).isEmpty()) {
                    database::AlignmentFinding::replaceForRecording(id,
                        { { "missing", "导出前先检查剪辑", "讲解里没有提到", "high" },
                            { "missing", "B&C 两种格式", "<没讲>", "medium" }, { "wrong", "字幕保存的位置", "", "low" },
                            { "disorder", "脚本对齐", "", "low" } });
                }
                panel->reload();
                panel->setDerivedContentStale(true);
            });
        })
    && PageShots::add(QStringLiteral("align"), QStringLiteral("idle"),
        [](const QString& dataDir) { return alignDialog(dataDir, false); })
    && PageShots::add(QStringLiteral("align"), QStringLiteral("findings"),
        [](const QString& dataDir) { return alignDialog(dataDir, true); });

} // namespace
} // namespace orvanta::pageshots::exportshots
