/*
 * Finds the ffmpeg and ffprobe programs and learns what ffmpeg can do from the text it prints. A
 * probe settles on a path, runs the program once for its version and once for each of three lists,
 * then has each list parsed into a set of names. The hardware check comes second: it needs the
 * record a successful probe filled and runs one short encode per listed candidate. Between calls
 * only compiled patterns are kept; results and failures travel in the record.
 */
#include "cut/FfmpegToolchain.h"

#include "cut/ExportPlanner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace orvanta::services::cutexport
{

namespace
{

// Runs one child to its end and returns its standard output, or empty with `error` set.
QString runCapture(const QString& program, const QStringList& args, int timeoutMs, QString* error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args, QIODevice::ReadWrite);
    // Start and finish each get the full timeout, so with the 3 s after a kill one call can block
    // for 2 × timeoutMs + 3000 ms.
    if (!process.waitForStarted(timeoutMs)) {
        *error = QStringLiteral("无法启动 ffmpeg: %1").arg(process.errorString());
        return QString();
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(3000);
        *error = QStringLiteral("ffmpeg %1 超时").arg(args.join(QLatin1Char(' ')));
        return QString();
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString::fromUtf8(process.readAllStandardOutput());
    *error = QStringLiteral("ffmpeg %1 退出码 %2 · %3")
                 .arg(args.join(QLatin1Char(' ')))
                 .arg(process.exitCode())
                 .arg(QString::fromUtf8(process.readAllStandardError().left(300)));
    return QString();
}

// The names captured by group 1 of `re` on the lines below ffmpeg's "--" legend separator.
QSet<QString> parseWith(const QString& text, const QRegularExpression& re)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // The legend has to go first: its line "V..... = Video" fits the encoder pattern and would
        // add "=" as a name. Without a separator line the whole text is matched.
        if (lines.at(i).trimmed().startsWith(QLatin1String("--"))) {
            lines = lines.mid(i + 1);
            break;
        }
    }
    QSet<QString> names;
    for (const QString& line : std::as_const(lines)) {
        const QRegularExpressionMatch match = re.match(line);
        if (match.hasMatch())
            names.insert(match.captured(1));
    }
    return names;
}

} // namespace

QString FfmpegToolchain::locate(const QString& executable, const char* environmentVariable)
{
    const QString fromEnv = qEnvironmentVariable(environmentVariable);
    if (!fromEnv.isEmpty()) {
        const QFileInfo info(fromEnv);
        if (info.exists() && info.isFile())
            return info.absoluteFilePath();
    }
    // The application directory is known only once a QCoreApplication exists; before that this
    // step is skipped.
    if (QCoreApplication::instance()) {
        const QString beside = QStandardPaths::findExecutable(executable, { QCoreApplication::applicationDirPath() });
        if (!beside.isEmpty())
            return beside;
    }
    return QStandardPaths::findExecutable(executable);
}

QString FfmpegToolchain::locateFfmpeg()
{
    return locate(QStringLiteral("ffmpeg"), "ORVANTA_FFMPEG");
}

QString FfmpegToolchain::locateFfprobe()
{
    return locate(QStringLiteral("ffprobe"), "ORVANTA_FFPROBE");
}

FfmpegCapabilities FfmpegToolchain::probe(const QString& ffmpegPath, int timeoutMs)
{
    FfmpegCapabilities caps;
    caps.probed = true;
    caps.ffmpegPath = ffmpegPath.isEmpty() ? locateFfmpeg() : ffmpegPath;
    if (caps.ffmpegPath.isEmpty()) {
        caps.error = QStringLiteral("未找到 ffmpeg（设 ORVANTA_FFMPEG、放到应用目录或加入 PATH）");
        return caps;
    }
    QString error;
    const QString version = runCapture(
        caps.ffmpegPath, { QStringLiteral("-hide_banner"), QStringLiteral("-version") }, timeoutMs, &error);
    // The version run doubles as a check that the program works at all: when it fails, the three
    // list runs are not tried.
    if (version.isEmpty()) {
        caps.error = error;
        return caps;
    }
    caps.version = version.section(QLatin1Char('\n'), 0, 0).trimmed();
    const QString hide = QStringLiteral("-hide_banner");
    const QString encoders = runCapture(caps.ffmpegPath, { hide, QStringLiteral("-encoders") }, timeoutMs, &error);
    const QString filters = runCapture(caps.ffmpegPath, { hide, QStringLiteral("-filters") }, timeoutMs, &error);
    const QString muxers = runCapture(caps.ffmpegPath, { hide, QStringLiteral("-muxers") }, timeoutMs, &error);
    // All or nothing: one missing list leaves all three sets empty, so a half-read record can't
    // pass for a program that lacks those features.
    if (!encoders.isEmpty() && !filters.isEmpty() && !muxers.isEmpty()) {
        caps.encoders = parseEncoders(encoders);
        caps.filters = parseFilters(filters);
        caps.muxers = parseMuxers(muxers);
        caps.ok = true;
    } else {
        // The three runs share `error`, and the last one to fail sets the message. It is empty
        // here only when every run exited with 0 and at least one printed nothing.
        caps.error = error.isEmpty() ? QStringLiteral("ffmpeg 能力列表为空") : error;
    }
    return caps;
}

void FfmpegToolchain::verifyHardwareEncoders(FfmpegCapabilities& caps, int timeoutMs)
{
    if (!caps.ok || caps.ffmpegPath.isEmpty())
        return;
    for (const QString& candidate : hardwareEncoders()) {
        // A candidate ffmpeg doesn't list goes into neither result, which keeps "not built in"
        // apart from "failed its test".
        if (!caps.encoders.contains(ExportPlanner::baseEncoderName(candidate)))
            continue;
        // The picture comes from a filter, so no input file is needed, and it ends in the null
        // muxer, so nothing is written. Logging errors only leaves `encoderFailureReason` less to
        // sift through.
        QStringList args { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-filter_complex"),
            QStringLiteral("color=c=black:s=320x240:r=30:d=1"), QStringLiteral("-frames:v"), QStringLiteral("3") };
        args << ExportPlanner::videoEncodeArgs(candidate, 1000) << QStringLiteral("-f") << QStringLiteral("null")
             << QStringLiteral("-");
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(caps.ffmpegPath, args);
        QString reason;
        if (!process.waitForStarted(timeoutMs)) {
            reason = QStringLiteral("无法启动 ffmpeg 试编：%1").arg(process.errorString());
        } else if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(3000);
            reason = QStringLiteral("试编超时（%1 ms）").arg(timeoutMs);
        } else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            reason = encoderFailureReason(QString::fromUtf8(process.readAllStandardError()));
        }
        if (reason.isEmpty())
            caps.hwVerified.insert(candidate);
        else
            caps.hwFailures.insert(candidate, reason);
    }
}

QSet<QString> FfmpegToolchain::parseEncoders(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*[VAS][A-Z.]{5}\s+(\S+))"));
    return parseWith(text, re);
}

QSet<QString> FfmpegToolchain::parseFilters(const QString& text)
{
    // Two or three flag columns are accepted. The "->" between input and output types is required,
    // so legend lines fail to match even when no separator was found.
    static const QRegularExpression re(QStringLiteral(R"(^\s*[TSC.]{2,3}\s+(\S+)\s+\S*->\S*)"));
    return parseWith(text, re);
}

QSet<QString> FfmpegToolchain::parseMuxers(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*[D.]?E\s+(\S+))"));
    return parseWith(text, re);
}

QStringList FfmpegToolchain::hardwareEncoders()
{
    // These strings are also the keys in `hwVerified` and `hwFailures`. Neither container keeps
    // this order, so code that picks by preference has to walk this list.
    return { QStringLiteral("h264_mf@hw"), QStringLiteral("h264_mf"), QStringLiteral("hevc_mf@hw"),
        QStringLiteral("hevc_mf"), QStringLiteral("h264_nvenc"), QStringLiteral("hevc_nvenc") };
}

QString FfmpegToolchain::encoderFailureReason(const QString& stderrText)
{
    static const QRegularExpression tagged(QStringLiteral(R"(^\[([^\]\s]+) @ [^\]]+\]\s*(.+)$)"));
    QString lastLine;
    QString lastTagged;
    const QStringList lines = stderrText.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        lastLine = line;
        const QRegularExpressionMatch match = tagged.match(line);
        if (!match.hasMatch())
            continue;
        const QString component = match.captured(1);
        // Messages from ffmpeg's own wrappers and the filter graph tend to report only the
        // consequence. After "[h264_nvenc @ 0x1] No capable devices found", a line
        // "[vost#0:0/h264_nvenc @ 0x2] Error while opening encoder" is passed over and the first
        // message stays the reason.
        if (component.contains(QLatin1Char('#')) || component.contains(QLatin1Char(':'))
            || component == QLatin1String("AVFilterGraph"))
            continue;
        lastTagged = match.captured(2);
    }
    QString reason = lastTagged.isEmpty() ? lastLine : lastTagged;
    if (reason.size() > 160)
        reason = reason.left(160) + QStringLiteral("…");
    // The result must never be empty: `verifyHardwareEncoders` takes an empty reason as success,
    // so a run that failed silently would count as verified.
    if (reason.isEmpty())
        reason = QStringLiteral("打不开（ffmpeg 未给出原因）");
    return reason;
}

} // namespace orvanta::services::cutexport
