/*
 * Checks how an ffmpeg program is found, what it reports about itself and which encoder arguments
 * are built from that. The parser, failure-reason and argument tests feed fixed text to static
 * functions and start no program. The locate and probe tests work on the real environment: they
 * change ORVANTA_FFMPEG, PATH and the working directory, and expect an ffmpeg on PATH. In the last
 * test one capabilities object is filled by the probe, extended by the hardware check and then
 * read by the encoder choice, in that order.
 */
#include "cut/ExportPlanner.h"
#include "cut/FfmpegToolchain.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta::services::cutexport;

class TestExportToolchain : public QObject
{
    Q_OBJECT
private slots:
    void parsersReadOnlyBelowTheLegend();
    void failureReasonPicksTheEncoderLine_data();
    void failureReasonPicksTheEncoderLine();
    void encoderArgumentsPerCandidate_data();
    void encoderArgumentsPerCandidate();
    void locateSkipsUnusableVariable();
    void probeWithoutFfmpegSaysWhere();
    void probeOfThisMachine();
};

void TestExportToolchain::parsersReadOnlyBelowTheLegend()
{
    // The legend above the separator looks like entries; only lines below it count.
    const QString encoders = QStringLiteral("Encoders:\n"
                                            " V..... = Video\n"
                                            " A..... = Audio\n"
                                            " ------\n"
                                            " V....D libx264              libx264 H.264\n"
                                            " A....D flac                 FLAC\n"
                                            " S..... mov_text             3GPP Timed Text\n"
                                            "garbage line\n");
    // "garbage line" lies below the separator and still adds no name, so being below it is not
    // enough. Comparing sets ignores the order of the listing.
    QCOMPARE(FfmpegToolchain::parseEncoders(encoders),
        (QSet<QString> { QStringLiteral("libx264"), QStringLiteral("flac"), QStringLiteral("mov_text") }));
    // Without a separator the whole text is parsed.
    QCOMPARE(
        FfmpegToolchain::parseEncoders(QStringLiteral(" V..... = Video\n")), QSet<QString> { QStringLiteral("=") });

    const QString filters = QStringLiteral("Filters:\n"
                                           "  T.. = Timeline support\n"
                                           "  | = Source or sink filter\n"
                                           " ------\n"
                                           " T.C afade             A->A       Fade in/out input audio.\n"
                                           " ... subtitles         V->V       Render text subtitles.\n"
                                           " ... nullsrc           |->V       Null video source.\n"
                                           " ... broken            no pads here\n");
    // A filter counts only with a pad column: nullsrc passes with "|->V", while "broken" has no
    // arrow and is left out.
    QCOMPARE(FfmpegToolchain::parseFilters(filters),
        (QSet<QString> { QStringLiteral("afade"), QStringLiteral("subtitles"), QStringLiteral("nullsrc") }));

    const QString muxers = QStringLiteral("File formats:\n"
                                          " D. = Demuxing supported\n"
                                          " .E = Muxing supported\n"
                                          " --\n"
                                          "  E mp4             MP4\n"
                                          " DE matroska        Matroska\n"
                                          " D  aac             raw ADTS AAC\n");
    // The separator here is just two dashes, shorter than in the other listings. aac is marked D
    // alone, so it can be read but not written and must not appear as a muxer.
    QCOMPARE(
        FfmpegToolchain::parseMuxers(muxers), (QSet<QString> { QStringLiteral("mp4"), QStringLiteral("matroska") }));
}

void TestExportToolchain::failureReasonPicksTheEncoderLine_data()
{
    QTest::addColumn<QString>("stderrText");
    QTest::addColumn<QString>("reason");
    // The second line also carries a bracketed tag with h264_mf in it, and it comes later. The
    // expected reason is still the first line, with its tag removed, because the stream label only
    // says that something failed.
    QTest::newRow("stream label passed over") << QStringLiteral(
        "[h264_mf @ 000001] MFT does not support hardware\n"
        "[vost#0:0/h264_mf @ 0002] Error initializing output stream\n"
        "Conversion failed!\n") << QStringLiteral("MFT does not support hardware");
    QTest::newRow("filter graph passed over")
        << QStringLiteral("[h264_nvenc @ 0x1] Cannot load libcuda.so.1\n[AVFilterGraph @ 0x2] Error\n")
        << QStringLiteral("Cannot load libcuda.so.1");
    // Without any tag the last line that isn't blank is taken and trimmed, so the empty lines at
    // the end don't hide it.
    QTest::newRow("untagged: last line") << QStringLiteral("first\n\n  last one  \n\n") << QStringLiteral("last one");
    // Input of nothing but white space gives a fixed sentence, so the user never sees an empty
    // reason.
    QTest::newRow("nothing") << QStringLiteral(" \n\n") << QStringLiteral("打不开（ffmpeg 未给出原因）");
    // 161 characters are cut to 160 and the ellipsis is added after them, so the result is again
    // 161 characters long.
    QTest::newRow("long") << QString(161, QLatin1Char('x')) << QString(160, QLatin1Char('x')) + QStringLiteral("…");
}

void TestExportToolchain::failureReasonPicksTheEncoderLine()
{
    QFETCH(QString, stderrText);
    QFETCH(QString, reason);
    QCOMPARE(FfmpegToolchain::encoderFailureReason(stderrText), reason);
}

void TestExportToolchain::encoderArgumentsPerCandidate_data()
{
    // Qt Test stores plain string literals as QString, which is why the rows can feed these
    // columns without QStringLiteral.
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<QString>("args");
    // The peak rate is one and a half times the target and the buffer twice the target: 6000 gives
    // 9000 and 12000.
    QTest::newRow("x264") << "libx264" << 6000
                          << "-c:v libx264 -b:v 6000k -preset veryfast -maxrate 9000k -bufsize 12000k -pix_fmt yuv420p";
    // One and a half times 1 is cut to the whole number 1, so the peak does not fall below the
    // target at the smallest rate.
    QTest::newRow("x264 1k") << "libx264" << 1
                             << "-c:v libx264 -b:v 1k -preset veryfast -maxrate 1k -bufsize 2k -pix_fmt yuv420p";
    // The "@hw" ending belongs to the candidate's name only. It must not reach -c:v, where ffmpeg
    // expects a plain encoder name; it turns into -hw_encoding 1 and the nv12 pixel format.
    QTest::newRow("mf hw") << "h264_mf@hw" << 1000 << "-c:v h264_mf -b:v 1000k -hw_encoding 1 -pix_fmt nv12";
    QTest::newRow("nvenc")
        << "h264_nvenc" << 1000
        << "-c:v h264_nvenc -b:v 1000k -preset p4 -rc vbr -maxrate 1500k -bufsize 2000k -pix_fmt yuv420p";
    QTest::newRow("x265") << "libx265" << 500
                          << "-c:v libx265 -b:v 500k -preset fast -x265-params log-level=error -pix_fmt yuv420p";
    QTest::newRow("vp9") << "libvpx-vp9" << 500
                         << "-c:v libvpx-vp9 -b:v 500k -deadline realtime -cpu-used 8 -row-mt 1 -pix_fmt yuv420p";
    // This encoder gets a peak rate (500 gives 750) but no buffer size, unlike x264 and NVENC.
    QTest::newRow("openh264") << "libopenh264" << 500 << "-c:v libopenh264 -b:v 500k -maxrate 750k -pix_fmt yuv420p";
}

void TestExportToolchain::encoderArgumentsPerCandidate()
{
    QFETCH(QString, candidate);
    QFETCH(int, kbps);
    QFETCH(QString, args);
    // Joining the list compares the order of the options as well as their values.
    QCOMPARE(ExportPlanner::videoEncodeArgs(candidate, kbps).join(QLatin1Char(' ')), args);
    // These two checks don't depend on the row and simply run again with each one.
    QCOMPARE(ExportPlanner::encoderDisplayName(QStringLiteral("hevc_mf@hw")), QStringLiteral("hevc_mf（硬件）"));
    QCOMPARE(ExportPlanner::encoderDisplayName(QStringLiteral("hevc_mf")), QStringLiteral("hevc_mf"));
}

void TestExportToolchain::locateSkipsUnusableVariable()
{
    QTemporaryDir dir;
    // The fallback expected below is whatever PATH offers, so the test fails on a machine without
    // ffmpeg.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QVERIFY(!real.isEmpty());
    qputenv("ORVANTA_FFMPEG", dir.path().toUtf8()); // a folder
    QCOMPARE(FfmpegToolchain::locateFfmpeg(), real);
    qputenv("ORVANTA_FFMPEG", dir.filePath(QStringLiteral("missing")).toUtf8());
    QCOMPARE(FfmpegToolchain::locateFfmpeg(), real);
    // The file is empty and gets no execute permission, yet it is accepted below: locating checks
    // the path without running the program.
    QFile file(dir.filePath(QStringLiteral("my-ffmpeg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The relative name in the variable is resolved against the working directory, so that has to
    // be the temporary folder before locateFfmpeg is called.
    QDir::setCurrent(dir.path());
    qputenv("ORVANTA_FFMPEG", "my-ffmpeg"); // relative: returned absolute
    QCOMPARE(FfmpegToolchain::locateFfmpeg(), file.fileName());
    // Later tests probe with an empty path and must not find this file through the variable.
    qunsetenv("ORVANTA_FFMPEG");
}

void TestExportToolchain::probeWithoutFfmpegSaysWhere()
{
    // PATH is put back straight after the probe, before the first check. A failing QVERIFY leaves
    // the function at once, and the next test would then find no ffmpeg.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    const FfmpegCapabilities caps = FfmpegToolchain::probe(QString());
    qputenv("PATH", path);
    // probed says that the search took place, ok that it succeeded; a missing program sets the
    // first without the second.
    QVERIFY(caps.probed);
    QVERIFY(!caps.ok);
    QVERIFY(caps.ffmpegPath.isEmpty());
    QCOMPARE(caps.error, QStringLiteral("未找到 ffmpeg（设 ORVANTA_FFMPEG、放到应用目录或加入 PATH）"));

    // A program that fails: the exit code and its error output are named.
    const FfmpegCapabilities failing = FfmpegToolchain::probe(QStringLiteral("/bin/false"));
    QVERIFY(!failing.ok);
    // /bin/false prints nothing, so the message ends right after the dot that introduces the error
    // output.
    QCOMPARE(failing.error, QStringLiteral("ffmpeg -hide_banner -version 退出码 1 · "));
}

// Tied to the machine it runs on: it needs ffmpeg 5.1 on PATH, with the software encoders named
// below, and no usable NVIDIA GPU.
void TestExportToolchain::probeOfThisMachine()
{
    FfmpegCapabilities caps = FfmpegToolchain::probe(QString());
    QVERIFY2(caps.ok, qPrintable(caps.error));
    QVERIFY2(caps.version.startsWith(QLatin1String("ffmpeg version 5.1")), qPrintable(caps.version));
    QVERIFY(caps.encoders.contains(QStringLiteral("flac")));
    QVERIFY(caps.filters.contains(QStringLiteral("afade")));
    QVERIFY(caps.muxers.contains(QStringLiteral("matroska")));

    // Adds its results to caps, so it has to run after the probe and before an encoder is picked.
    FfmpegToolchain::verifyHardwareEncoders(caps);
    // No GPU here: both NVENC encoders fail their test encode with a reason; Media Foundation is
    // not listed, so it is neither verified nor failed.
    QVERIFY(caps.hwFailures.contains(QStringLiteral("h264_nvenc")));
    QVERIFY(caps.hwFailures.contains(QStringLiteral("hevc_nvenc")));
    QVERIFY(!caps.hwFailures.value(QStringLiteral("h264_nvenc")).isEmpty());
    QVERIFY(
        !caps.hwFailures.contains(QStringLiteral("h264_mf")) && !caps.hwVerified.contains(QStringLiteral("h264_mf")));
    QVERIFY(caps.hwVerified.isEmpty());

    // With no hardware encoder verified, the choice falls to software and depends on the
    // container: the same capabilities give a different encoder for each of the three formats.
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::Mp4, {}), QStringLiteral("libx264"));
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::Mkv, {}), QStringLiteral("libx265"));
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::WebM, {}), QStringLiteral("libvpx-vp9"));
}

QTEST_GUILESS_MAIN(TestExportToolchain)
#include "tst_export_toolchain.moc"
