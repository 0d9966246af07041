// The export dialog's form: the remembered choices, what this ffmpeg, recording and source allow,
// the output path, the estimate and the checks before Start.
#include "ui/cut/ExportDialog.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "cut/ExportPlanner.h"
#include "library/WorksCatalog.h"
#include "ui/kit/SegmentedPicker.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyle>

#include <cmath>

namespace orvanta
{

using namespace services::cutexport;

namespace
{

// Keeps the form in step with the user's picks, what ffmpeg supports and what the source probe
// found. Picks, path changes and probe answers all lead to refreshForm, which works out button
// states, hints, output extension, estimate and Start anew. The updating flag is shared: while it
// is set the pick handlers return at once, so values set by code are neither saved nor cause a
// second refresh. currentRequest turns the resulting state into the request that is checked and
// later run.
const char* const kPrecisionKey = "export/precision";
const char* const kSubtitleKey = "export/subtitleEmbed";
const char* const kSidecarKey = "export/sidecarSrt";
const char* const kFormatKey = "export/format";

ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// The stored int when it lies in 0..last, else the default; unsigned, so negatives fall back too.
int storedChoice(const char* key, int defaultValue, int last)
{
    const int value = config().value(QLatin1String(key), defaultValue).toInt();
    return unsigned(value) <= unsigned(last) ? value : defaultValue;
}

void makeAvailable(QPushButton* button, bool available, const QString& reason)
{
    if (!button)
        return;
    button->setEnabled(available);
    button->setToolTip(available ? QString() : reason);
}

QString warningLine(QPushButton* button, const QString& reason)
{
    return ExportDialog::tr("「%1」不可用：%2").arg(button->text(), reason);
}

// Selects the first enabled value when the selected one is missing or disabled.
void fallBack(SegmentedPicker* picker)
{
    // Judged within the picker: the options box around it may be disabled as a whole.
    QPushButton* selected = picker->button(picker->value());
    if (selected && selected->isEnabledTo(picker))
        return;
    // Tried in the picker's order. With none enabled, the old value stays selected, so a caller
    // cannot assume the result is available.
    for (QPushButton* button : picker->buttons()) {
        if (button->isEnabledTo(picker)) {
            picker->setValue(button->property("segValue").toInt());
            return;
        }
    }
}

} // namespace

int ExportDialog::precision() const
{
    return precisionPicker->value();
}

int ExportDialog::subtitleEmbed() const
{
    return subtitlePicker->value();
}

int ExportDialog::format() const
{
    return formatPicker->value();
}

bool ExportDialog::sidecarSrt() const
{
    return !source.subtitles.isEmpty() && sidecarCheck->isChecked();
}

void ExportDialog::setRevealHandler(std::function<void(const QString&)> handler)
{
    revealHandler = std::move(handler);
}

void ExportDialog::setOutputChooser(FileChooser chooser)
{
    outputChooser = std::move(chooser);
}

// The path is stored as given; refreshForm then swaps a known video extension that differs from
// the selected format.
void ExportDialog::setOutputPath(const QString& path)
{
    outputPath = path;
    refreshForm();
}

// Lasts only until the next refreshForm, which sets the same three widgets from the probes, the
// checks and running.
void ExportDialog::setFormEnabled(bool enabled)
{
    optionsBox->setEnabled(enabled);
    chooseButton->setEnabled(enabled);
    startButton->setEnabled(enabled);
}

QString ExportDialog::defaultOutputPath(const QString& videoPath, OutputFormat format)
{
    const QFileInfo info(videoPath);
    const QString folder = info.absolutePath();
    // completeBaseName cuts at the last dot only: talk.part1.mkv exported as MP4 becomes
    // talk.part1_剪辑.mp4 in the same folder.
    QString base = info.completeBaseName() + QStringLiteral("_剪辑");
    const QString extension = ExportPlanner::fileExtension(format);
    QString path = folder + QLatin1Char('/') + base + QLatin1Char('.') + extension;
    if (QDir::cleanPath(path).compare(QDir::cleanPath(info.absoluteFilePath()), Qt::CaseInsensitive) == 0)
        path = folder + QLatin1Char('/') + base + QStringLiteral("_剪辑") + QLatin1Char('.') + extension;
    return path;
}

// Units are binary: 5767168 bytes show as 5.5 MB, 3221225472 as 3.0 GB. From 10 MB to below 1024
// MB the decimal goes, so 12.4 shows as 12 MB.
QString ExportDialog::fmtSize(qint64 bytes)
{
    const double mib = double(bytes) / 1048576.0;
    const QLocale locale;
    if (mib >= 1024)
        return locale.toString(mib / 1024, 'f', 1) + QStringLiteral(" GB");
    if (mib >= 10)
        return locale.toString(std::round(mib), 'f', 0) + QStringLiteral(" MB");
    return locale.toString(mib, 'f', 1) + QStringLiteral(" MB");
}

QString ExportDialog::fmtDuration(qint64 ms)
{
    return services::library::formatClock(ms);
}

// What the file holds: without a plan the whole of it, with one the kept spans up to where the
// file ends (a file cut short holds less than its header and its plan say; the backend's length
// is what its pictures play).
QList<services::cut::KeepSegment> ExportDialog::effectiveKeepSegments() const
{
    // Rounded up so that a last partial millisecond still counts: 5000001 µs gives 5001. Zero
    // stands for an unknown end: not probed yet, probe failed, or no positive duration.
    const qint64 endMs = sourceProbed && sourceInfo.ok && sourceInfo.durationUs > 0 ? (sourceInfo.durationUs + 999) / 1000 : 0;
    if (!source.noPlan) {
        if (endMs <= 0)
            return source.keepSegments;
        QList<services::cut::KeepSegment> kept;
        for (services::cut::KeepSegment segment : source.keepSegments) {
            // With an end of 5001, a span of 4000 to 6000 becomes 4000 to 5001; one starting at
            // 5001 is dropped, since clamping would leave it no length.
            if (segment.startMs >= endMs)
                continue;
            segment.endMs = std::min(segment.endMs, endMs);
            kept.append(segment);
        }
        return kept;
    }
    if (endMs > 0)
        return { { 0, endMs } };
    return {};
}

// Built anew on each call from the pickers and the source, so two calls can differ if the form
// changed between them; askOverwrite compares targets for that reason. The casts rely on picker
// values equal to the enumerator numbers.
ExportRequest ExportDialog::currentRequest() const
{
    ExportRequest request;
    request.sourcePath = source.videoPath;
    request.keepSegments = effectiveKeepSegments();
    request.precision = CutPrecision(precision());
    request.subtitleEmbed = SubtitleEmbed(subtitleEmbed());
    request.format = OutputFormat(format());
    request.sidecarSrt = sidecarSrt();
    request.subtitles = source.subtitles;
    request.outputPath = outputPath;
    request.videoKbps = 0;
    request.audioKbps = 128;
    return request;
}

void ExportDialog::restoreChoices()
{
    const int precisionValue = storedChoice(kPrecisionKey, 0, 1);
    const int subtitleValue = storedChoice(kSubtitleKey, 1, 2);
    const bool sidecar = config().value(QLatin1String(kSidecarKey), false).toBool();
    const int formatValue = storedChoice(kFormatKey, 0, 2);
    // With updating set, the handlers ignore signals raised by these setters, so restoring writes
    // nothing back. Choices that this ffmpeg cannot serve are replaced later by refreshForm.
    const QScopedValueRollback<bool> guard(updating, true);
    precisionPicker->setValue(precisionValue);
    subtitlePicker->setValue(subtitleValue);
    sidecarCheck->setChecked(sidecar);
    formatPicker->setValue(formatValue);
}

// The pick is saved before the refresh, which may move other pickers; those moves are not saved,
// so a remembered choice is still there for a dialog that can use it.
void ExportDialog::onPrecisionPicked(int value)
{
    if (updating)
        return;
    config().setValue(QLatin1String(kPrecisionKey), value);
    refreshForm();
}

void ExportDialog::onSubtitlePicked(int value)
{
    if (updating)
        return;
    config().setValue(QLatin1String(kSubtitleKey), value);
    refreshForm();
}

void ExportDialog::onSidecarToggled(bool checked)
{
    if (updating)
        return;
    config().setValue(QLatin1String(kSidecarKey), checked);
    refreshForm();
}

void ExportDialog::onFormatPicked(int value)
{
    if (updating)
        return;
    config().setValue(QLatin1String(kFormatKey), value);
    refreshForm();
}

void ExportDialog::onChooseOutput()
{
    if (!outputChooser)
        return;
    const OutputFormat asked = OutputFormat(format());
    const QString extension = ExportPlanner::fileExtension(asked);
    const QString filter = tr("%1 视频 (*.%2)").arg(ExportPlanner::formatLabel(asked), extension);
    // The answer comes later: it names a file of the format asked about, for a form still
    // waiting on it. Gone, exporting or switched to another format meanwhile, it does nothing.
    const QPointer<ExportDialog> self(this);
    outputChooser(this, tr("选择成片保存位置"), outputPath, filter, [self, asked, extension](const QString& path) {
        if (!self || path.isEmpty() || self->running || self->m_page != Page::Form
            || OutputFormat(self->format()) != asked)
            return;
        // clip becomes clip.mp4 when MP4 was asked about; clip.mov is kept, and clip.mkv is turned
        // into clip.mp4 by the refresh.
        self->outputPath = QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + extension : path;
        self->refreshForm();
    });
}

// probed is set here so that a failed detection counts as an answer too: the form leaves its
// detecting state and shows the missing-ffmpeg notice.
void ExportDialog::onCapabilitiesReady(const FfmpegCapabilities& received)
{
    capabilities = received;
    capabilities.probed = true;
    refreshForm();
}

// sourceProbed means only that an answer came; a failed one is stored too, and
// effectiveKeepSegments tests ok itself. Either probe may answer first.
void ExportDialog::onSourceProbed(const SourceInfo& info)
{
    sourceInfo = info;
    sourceProbed = true;
    refreshForm();
}

// Works in order of dependence: precision, the formats it allows, the output extension, the
// subtitle modes for both, then estimate and Start check. A step moved up would be judged by a
// choice that a fallback may still replace.
void ExportDialog::refreshForm()
{
    if (updating)
        return;
    // The fallbacks below set picker values; without the flag their handlers could save those
    // values and call back into this method.
    const QScopedValueRollback<bool> guard(updating, true);
    const bool probed = capabilities.probed;
    const bool usable = probed && capabilities.ok;
    const bool hasSubtitles = !source.subtitles.isEmpty();
    const QString detecting = tr("正在检测本机 ffmpeg…");
    const QString noSubtitles = tr("这条录制没有字幕");
    const QList<OutputFormat> formats { OutputFormat::Mp4, OutputFormat::Mkv, OutputFormat::WebM };

    optionsBox->setEnabled(usable && !running);
    chooseButton->setEnabled(usable && !running);

    // Precision: usable with MP4, or failing that with any format.
    QStringList precisionWarnings;
    for (const int value : { 0, 1 }) {
        QPushButton* button = precisionPicker->button(value);
        if (!probed) {
            makeAvailable(button, false, detecting);
            continue;
        }
        // MP4 gives the reason shown, though any format can make the precision usable: if MP4
        // fails and MKV works, the button stays enabled without a tooltip.
        const SupportCheck mp4 = ExportPlanner::formatSupport(capabilities, CutPrecision(value), OutputFormat::Mp4);
        bool available = mp4.ok;
        for (const OutputFormat f : formats)
            available = available || ExportPlanner::formatSupport(capabilities, CutPrecision(value), f).ok;
        makeAvailable(button, available, mp4.message);
        if (usable && !available)
            precisionWarnings << warningLine(button, mp4.message);
    }
    if (probed)
        fallBack(precisionPicker);
    QString hint = precision() == 0 ? tr("视频无损（画面直接拷贝、不重新编码），音频重新编码一次以保证音画同步，速度最"
                                         "快。保留段的开头提前到前一个关键帧，结尾可能延到后一个关键帧：成片只会比保留"
                                         "段多几秒，不会少。")
                                    : tr("帧级精准，剪净口癖与停顿；视频重新编码，耗时比关键帧无损长。");
    if (!precisionWarnings.isEmpty())
        hint += QLatin1Char('\n') + precisionWarnings.join(QLatin1Char('\n'));
    precisionHint->setText(hint);

    QStringList formatWarnings;
    for (const OutputFormat f : formats) {
        QPushButton* button = formatPicker->button(int(f));
        if (!probed) {
            makeAvailable(button, false, detecting);
            continue;
        }
        const SupportCheck check = ExportPlanner::formatSupport(capabilities, CutPrecision(precision()), f);
        makeAvailable(button, check.ok, check.message);
        if (usable && !check.ok)
            formatWarnings << warningLine(button, check.message);
    }
    if (probed)
        fallBack(formatPicker);
    formatHint->setText(formatWarnings.join(QLatin1Char('\n')));
    formatHint->setVisible(!formatWarnings.isEmpty());

    const QString extension = ExportPlanner::fileExtension(OutputFormat(format()));
    if (!outputPath.isEmpty()) {
        const QFileInfo info(outputPath);
        const QString suffix = info.suffix().toLower();
        const bool known
            = suffix == QLatin1String("mp4") || suffix == QLatin1String("mkv") || suffix == QLatin1String("webm");
        // With WebM selected, clip.final.mkv becomes clip.final.webm, while clip.mov stays as
        // named. The suffix was lowered for the comparison, so CLIP.MP4 counts as mp4 and keeps
        // its spelling.
        if (known && suffix != extension)
            outputPath = info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') + extension;
    }

    QStringList subtitleWarnings;
    for (const int value : { 0, 1, 2 }) {
        QPushButton* button = subtitlePicker->button(value);
        if (value == 0) {
            // With a usable ffmpeg, no subtitles is always available, which gives the fallback
            // somewhere to land when the other modes are ruled out.
            if (probed && !usable) {
                const SupportCheck check
                    = ExportPlanner::formatSupport(capabilities, CutPrecision(precision()), OutputFormat(format()));
                makeAvailable(button, check.ok, check.message);
            } else {
                makeAvailable(button, true, QString());
            }
            continue;
        }
        if (!probed) {
            makeAvailable(button, false, detecting);
            continue;
        }
        if (!hasSubtitles) {
            makeAvailable(button, false, noSubtitles);
            continue;
        }
        const SupportCheck check = ExportPlanner::subtitleSupport(
            capabilities, CutPrecision(precision()), OutputFormat(format()), SubtitleEmbed(value));
        makeAvailable(button, check.ok, check.message);
        if (usable && !check.ok)
            subtitleWarnings << warningLine(button, check.message);
    }
    // Waiting for the probe matters: until then only value 0 is enabled, and falling back would
    // drop a remembered soft or burned-in choice.
    if (probed)
        fallBack(subtitlePicker);

    sidecarCheck->setEnabled(usable && hasSubtitles);
    sidecarCheck->setToolTip(hasSubtitles ? QString() : noSubtitles);

    if (!hasSubtitles) {
        subtitleHint->setText(noSubtitles + tr("，成片不带字幕。"));
    } else {
        QString text;
        switch (subtitleEmbed()) {
        case 1:
            text = tr("软嵌：字幕作为独立轨道封装进视频，播放器里可以开关。");
            break;
        case 2:
            text = tr("烧录：字幕画进画面（硬字幕），任何播放器都能看到、无法关闭；需要重新编码。");
            break;
        default:
            text = tr("成片不含字幕轨道。");
            break;
        }
        text += tr("独立 .srt 可与上面任一方式同时勾选。");
        if (!subtitleWarnings.isEmpty())
            text += QLatin1Char('\n') + subtitleWarnings.join(QLatin1Char('\n'));
        subtitleHint->setText(text);
    }

    if (!probed) {
        notice->setProperty("tone", QStringLiteral("info"));
        notice->setText(tr("正在检测本机 ffmpeg 与原片信息…"));
        notice->show();
    } else if (!usable) {
        QString text = tr("没有找到 ffmpeg，暂时无法导出成片。任选一种方式提供 ffmpeg 后重新打开本窗口：\n"
                          "① 把 ffmpeg 可执行文件放到应用目录（与 Orvanta 程序同一目录）；\n"
                          "② 设置环境变量 ORVANTA_FFMPEG，值为 ffmpeg 可执行文件的完整路径；\n"
                          "③ 把 ffmpeg 所在目录加入系统 PATH。");
        if (!capabilities.error.isEmpty())
            text += QLatin1Char('\n') + tr("详情：%1").arg(capabilities.error);
        notice->setProperty("tone", QStringLiteral("warning"));
        notice->setText(text);
        notice->show();
    } else if (notice->property("tone").toString() != QLatin1String("cancelled")) {
        // The notice of a cancelled export outlives refreshes while the form is edited;
        // startExport clears its tone, and the next refresh then hides it.
        notice->hide();
    }
    // tone is a dynamic property, and Qt does not reapply style sheet rules by itself when one
    // changes.
    restyle(notice);

    const QString native = QDir::toNativeSeparators(outputPath);
    outputPathLabel->setText(outputPathLabel->fontMetrics().elidedText(native, Qt::ElideMiddle, 320));
    outputPathLabel->setToolTip(native);

    // Taken after the fallbacks and the extension swap, so the estimate and the check judge the
    // values Start would send.
    const ExportRequest request = currentRequest();
    if (!sourceProbed) {
        estimateLabel->setText(tr("正在读取原片…"));
    } else {
        const ExportEstimate estimate = ExportPlanner::estimate(request, sourceInfo);
        estimateLabel->setText(estimate.ok
                ? tr("时长 %1 · 预计 ~%2").arg(fmtDuration(estimate.durationMs), fmtSize(estimate.bytes))
                : tr("无法预估：%1").arg(estimate.error));
    }

    QString message;
    if (usable && sourceProbed) {
        const SupportCheck check = ExportPlanner::checkRequest(capabilities, request, sourceInfo);
        if (!check.ok)
            message = check.message;
    }
    // An empty message alone does not mean the request passed: checkRequest runs only once ffmpeg
    // is usable and the source is probed, so both are tested again.
    startButton->setEnabled(usable && sourceProbed && message.isEmpty() && !running);
    startButton->setToolTip(message);
    validationLabel->setText(message);
    validationLabel->setVisible(!message.isEmpty());

    if (m_page == Page::Form)
        fitHeight();
}

} // namespace orvanta
