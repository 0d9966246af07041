// Whether a request can work with the ffmpeg found and the source, the encoder choice and the
// estimate of the result.

#include "cut/ExportPlanner.h"
#include "cut/FrameTime.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orvanta::services::cutexport
{

namespace
{

SupportCheck pass()
{
    return { true, QString() };
}

SupportCheck refuse(const QString& message)
{
    return { false, message };
}

// An empty path names no file, so it matches nothing. The resolved-path comparison needs both
// files to exist, because canonicalFilePath is empty for a missing file and two missing files
// would then look equal. An output that has not been written yet therefore goes to the comparison
// by cleaned absolute path.
bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (fa.exists() && fb.exists()) {
        // The same file through links or different spellings: compare the resolved paths.
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    }
    // Linux file names are case-sensitive, so spellings compare exactly.
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

} // namespace

// The encoder list is searched by base name, while hwFailures and hwVerified hold full candidate
// names. So "h264_mf@hw" needs "h264_mf" among the encoders, no recorded failure and an entry in
// hwVerified, but plain "h264_mf" passes without being verified.
bool ExportPlanner::candidateUsable(const FfmpegCapabilities& caps, const QString& candidate)
{
    if (!caps.encoders.contains(baseEncoderName(candidate)) || caps.hwFailures.contains(candidate))
        return false;
    return !candidate.contains(QLatin1Char('@')) || caps.hwVerified.contains(candidate);
}

// The first usable entry wins, so the chain's order is the order of preference. Exclusion is by
// full name: with "h264_mf@hw" excluded, "h264_mf" can still be picked. An empty result means
// nothing is left, which buildPlan turns into a failed plan.
QString ExportPlanner::pickVideoEncoder(
    const FfmpegCapabilities& caps, OutputFormat format, const QSet<QString>& excluded)
{
    for (const QString& candidate : videoEncoderChain(format)) {
        if (!excluded.contains(candidate) && candidateUsable(caps, candidate))
            return candidate;
    }
    return QString();
}

SupportCheck ExportPlanner::formatSupport(const FfmpegCapabilities& caps, CutPrecision precision, OutputFormat format)
{
    const QString label = formatLabel(format);
    if (!caps.ok)
        return refuse(caps.error.isEmpty() ? QStringLiteral("未找到 ffmpeg，无法导出") : caps.error);
    if (!caps.muxers.contains(muxerName(format)))
        return refuse(QStringLiteral("本机 ffmpeg 不支持 %1 封装").arg(label));
    // Asked for whatever the output format is, because buildPlan writes its pieces as Matroska
    // unless an "@hw" encoder was picked, whose pieces are MP4.
    if (!caps.muxers.contains(QStringLiteral("matroska")))
        return refuse(QStringLiteral("本机 ffmpeg 缺少 matroska 封装（导出中间分段需要）"));
    if (!caps.encoders.contains(QStringLiteral("flac")))
        return refuse(QStringLiteral("本机 ffmpeg 缺少 flac 编码器（导出中间音轨需要）"));
    if (precision == CutPrecision::KeyframeLossless && format != OutputFormat::Mp4)
        return refuse(QStringLiteral("关键帧无损模式直接拷贝原视频流、不重新编码，只能输出 MP4 · H.264；要 %1 "
                                     "请改用智能重编码")
                          .arg(label));
    // With nothing excluded, this asks whether the format has a usable encoder at all. buildPlan
    // asks again with its own excluded set and can still come out empty.
    if (precision == CutPrecision::SmartReencode && pickVideoEncoder(caps, format, {}).isEmpty()) {
        QStringList failures;
        const QStringList chain = videoEncoderChain(format);
        for (const QString& candidate : chain) {
            if (caps.hwFailures.contains(candidate))
                failures << QStringLiteral("%1：%2").arg(
                    encoderDisplayName(candidate), caps.hwFailures.value(candidate));
        }
        // Recorded failures say more than a list of names, so they are preferred. The list of the
        // whole chain below is used when no candidate has one.
        if (!failures.isEmpty())
            return refuse(
                QStringLiteral("本机没有能用的 %1 编码器（%2）").arg(label, failures.join(QStringLiteral("；"))));
        return refuse(QStringLiteral("本机 ffmpeg 没有可用的视频编码器（%1），无法输出 %2")
                          .arg(chain.join(QStringLiteral(" / ")), label));
    }
    if (!caps.encoders.contains(audioEncoderName(format)))
        return refuse(
            QStringLiteral("本机 ffmpeg 缺少 %1 音频编码器，无法输出 %2").arg(audioEncoderName(format), label));
    return pass();
}

// SubtitleEmbed::None passes before caps.ok is looked at, so a pass here does not mean that ffmpeg
// was found; checkRequest asks formatSupport first.
SupportCheck ExportPlanner::subtitleSupport(
    const FfmpegCapabilities& caps, CutPrecision precision, OutputFormat format, SubtitleEmbed embed)
{
    if (embed == SubtitleEmbed::None)
        return pass();
    if (!caps.ok)
        return refuse(caps.error.isEmpty() ? QStringLiteral("未找到 ffmpeg，无法导出") : caps.error);
    if (embed == SubtitleEmbed::Soft) {
        if (caps.encoders.contains(subtitleEncoderName(format)))
            return pass();
        return refuse(QStringLiteral("本机 ffmpeg 缺少 %1 字幕编码器，%2 无法软嵌字幕")
                          .arg(subtitleEncoderName(format), formatLabel(format)));
    }
    if (precision != CutPrecision::SmartReencode)
        return refuse(QStringLiteral("烧录字幕要把字画进画面、必须重编码，关键帧无损模式做不到；请改用智能重编码"));
    if (caps.filters.contains(QStringLiteral("subtitles")))
        return pass();
    return refuse(QStringLiteral("本机 ffmpeg 未启用 libass（缺少 subtitles 滤镜），无法烧录字幕"));
}

// The first failing check gives the message. buildPlan calls this before anything else and builds
// on what it establishes, such as a frame rate with both parts at least 1.
SupportCheck ExportPlanner::checkRequest(
    const FfmpegCapabilities& caps, const ExportRequest& request, const SourceInfo& source)
{
    SupportCheck check = formatSupport(caps, request.precision, request.format);
    if (!check.ok)
        return check;
    check = subtitleSupport(caps, request.precision, request.format, request.subtitleEmbed);
    if (!check.ok)
        return check;
    if (request.sourcePath.isEmpty() || !QFileInfo::exists(request.sourcePath))
        return refuse(QStringLiteral("原片不存在: %1").arg(QDir::toNativeSeparators(request.sourcePath)));
    if (request.outputPath.isEmpty())
        return refuse(QStringLiteral("未指定输出路径"));
    if (QFileInfo(request.outputPath).isDir())
        return refuse(QStringLiteral("输出路径是一个文件夹: %1，请给出成片的文件名")
                          .arg(QDir::toNativeSeparators(request.outputPath)));
    if (sameFile(request.outputPath, request.sourcePath))
        return refuse(QStringLiteral("输出路径不能与原片相同（原片只读，绝不覆盖）"));
    const QString outputFolder = QFileInfo(request.outputPath).absolutePath();
    if (!QFileInfo(outputFolder).isDir())
        return refuse(QStringLiteral("输出目录不存在: %1").arg(QDir::toNativeSeparators(outputFolder)));
    // The sidecar path may be given or derived from the output path, so the resolved one is
    // compared. If it matched the source or the result, writing the subtitles would replace the
    // video.
    if (request.sidecarSrt) {
        const QString sidecar = sidecarPath(request);
        if (sameFile(sidecar, request.sourcePath) || sameFile(sidecar, request.outputPath))
            return refuse(QStringLiteral("字幕文件路径不能与原片或成片相同"));
    }
    if (normalizeSegments(request.keepSegments).isEmpty())
        return refuse(QStringLiteral("没有要保留的片段：剪辑方案为空，或整条原片都已剪除"));
    // Only a request with no subtitles at all is refused here. Subtitles that all fall into
    // removed parts are found in buildPlan after remapping, where they fail an embedding but give
    // just a warning for the sidecar.
    if ((request.subtitleEmbed != SubtitleEmbed::None || request.sidecarSrt) && request.subtitles.isEmpty())
        return refuse(QStringLiteral("本次录制没有字幕，无法导出字幕"));
    if (!source.ok)
        return refuse(QStringLiteral("无法读取原片: %1").arg(source.error));
    if (source.frameRateNum < 1 || source.frameRateDen < 1)
        return refuse(QStringLiteral("无法获取原片帧率，不能按帧定位切点"));
    // A negative value means the timestamps do not restart; 0 already counts as a restart. The
    // value is in microseconds, so 12340000 is shown as 12.34 seconds.
    if (source.timestampsRestartUs >= 0) {
        return refuse(QStringLiteral("原片的时间戳在 %1 秒处从头重来（几段录像首尾相接而成），画面时间有重复，无法按时间剪切；"
                                     "请先把它转存成一个完整的文件")
                          .arg(QString::number(double(source.timestampsRestartUs) / 1e6, 'f', 2)));
    }
    // The checks below concern copied pictures only, so a re-encoding request is finished here.
    if (request.precision == CutPrecision::SmartReencode)
        return pass();
    // For copied pictures buildPlan writes nothing but a rotate tag, which has no way to express a
    // flip.
    if (source.mirrored) {
        return refuse(QStringLiteral("原片的显示方向带镜像翻转，关键帧无损只拷贝画面、只能写入旋转，写不出翻转，成片会倒置；"
                                     "请改用智能重编码"));
    }
    if (!source.packetTimesKnown)
        return refuse(QStringLiteral("原片的容器不记录每帧的显示时间（AVI、MPEG-PS 常见），关键帧无损无法逐帧核对剪出的画面；"
                                     "请改用智能重编码"));
    // This also guards the call to first() below, which needs a non-empty list.
    if (source.keyframesUs.isEmpty())
        return refuse(QStringLiteral("原片没有关键帧索引，无法关键帧无损切；请改用智能重编码"));
    // Pictures before the first shown keyframe (a file trimmed without re-encoding, whose edit
    // list hides the keyframe they come from) cannot be copied on their own.
    // Nor can a copy start at an open GOP's keyframe, where the pictures shown before it refer
    // to the GOP before.
    const qint64 firstKeyUs = source.keyframesUs.first();
    const FrameRate rate(source.frameRateNum, source.frameRateDen);
    for (const cut::KeepSegment& span : normalizeSegments(request.keepSegments)) {
        const qint64 startUs = rate.usOfFrame(rate.frameOfMs(span.startMs));
        // Finds the last keyframe at or before the start, allowing half a millisecond for
        // rounding, as seekPoint does. With keyframes at 0, 2000000 and 4000000 and startUs
        // 1999600, key points to 4000000 and *(key - 1) is 2000000. The search needs keyframesUs
        // in ascending order.
        const auto key = std::upper_bound(source.keyframesUs.begin(), source.keyframesUs.end(), startUs + 500);
        // When key is the first element there is no keyframe before it to read; that case falls to
        // the next check. An open keyframe is refused for a start anywhere between it and the next
        // keyframe, not just for one exactly on it.
        if (key != source.keyframesUs.begin() && source.openKeyframesUs.contains(*(key - 1))) {
            return refuse(QStringLiteral("原片是开放式 GOP：%1 秒处关键帧之前显示的几帧要靠前一组画面才能解出，"
                                         "关键帧无损只拷贝不转码，从这里起复制会解码出错；请改用智能重编码")
                              .arg(QString::number(double(*(key - 1)) / 1e6, 'f', 2)));
        }
        // Uses the same allowance: with the first keyframe at 80000, a start at 79600 passes and
        // one at 40000 is refused.
        if (startUs + 500 < firstKeyUs) {
            return refuse(QStringLiteral("原片开头 %1 秒以内的画面要靠一个不显示的关键帧才能解出，关键帧无损只拷贝不转码，"
                                         "无法从 %2 秒起导出；请改用智能重编码")
                              .arg(QString::number(double(firstKeyUs) / 1e6, 'f', 2),
                                  QString::number(double(span.startMs) / 1000.0, 'f', 2)));
        }
    }
    // The copied stream keeps its codec, and formatSupport has already limited this mode to the
    // MP4 · H.264 output.
    if (source.videoCodec == QLatin1String("h264"))
        return pass();
    return refuse(QStringLiteral("原片视频编码是 %1，关键帧无损只拷贝不转码，得不到 H.264；请改用智能重编码")
                      .arg(source.videoCodec));
}

// Works without FfmpegCapabilities and without checkRequest. ok is set only on the two paths that
// reach a byte count, so a caller must look at it before using bytes.
ExportEstimate ExportPlanner::estimate(const ExportRequest& request, const SourceInfo& source)
{
    ExportEstimate est;
    if (!source.ok) {
        est.error = source.error.isEmpty() ? QStringLiteral("原片信息未知") : source.error;
        return est;
    }
    // The same call as in buildPlan, so the estimate covers the segments that would really be
    // exported. The null argument drops the warnings, which buildPlan collects.
    const QList<EffectiveSegment> segments
        = effectiveSegments(request.keepSegments, request.precision, source, nullptr);
    if (segments.isEmpty()) {
        est.error = QStringLiteral("没有可导出的保留段");
        return est;
    }
    qint64 totalUs = 0;
    for (const EffectiveSegment& seg : segments)
        totalUs += seg.endUs - seg.startUs;
    // Converted once after summing, so that the remainders of single segments are not lost one by
    // one.
    est.durationMs = totalUs / 1000;
    if (request.precision == CutPrecision::SmartReencode) {
        qint64 kbps = request.videoKbps >= 1 ? request.videoKbps : resolveVideoKbps(request, source);
        if (source.hasAudio)
            kbps += request.audioKbps;
        // Kilobits per second become bytes per second, times the duration, plus 2 percent. For
        // 4128 kbps over 10 seconds that is 516000 * 10 * 1.02, about 5263200 bytes.
        est.bytes = qint64(double(kbps) * 1000 * 0.125 * (double(totalUs) / 1000000.0) * 1.02);
        est.ok = true;
        return est;
    }
    // Only the copying estimate needs these two figures; a zero duration would be the divisor
    // below.
    if (source.durationUs < 1 || source.fileSize < 1) {
        est.error = QStringLiteral("原片时长或大小未知，无法预估");
        return est;
    }
    // Takes the kept share of the file, as if its bytes were spread evenly over time: 30 of 120
    // seconds of an 80000000-byte file give 20000000. The product is formed in double because
    // 10^10 bytes times an hour in microseconds exceeds qint64.
    est.bytes = qint64(double(source.fileSize) * double(totalUs) / double(source.durationUs));
    est.ok = true;
    return est;
}

} // namespace orvanta::services::cutexport
