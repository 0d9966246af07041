#pragma once

#include "cut/FfmpegCapabilities.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orvanta::services::cutexport
{

// Finds the ffmpeg program, learns what it can do and turns its error output into one line.
// Every function is synchronous and may run on any thread; the probing ones block the calling
// thread while their child processes run, so call them on a worker, never the GUI thread.
// Child processes are always started with argument lists, never through a shell.
class FfmpegToolchain
{
public:
    // Absolute path of an executable: the file named by the environment variable when that is an
    // existing regular file, else the one beside the running program, else the one on PATH;
    // empty when none is found. Starts no process.
    static QString locate(const QString& executable, const char* environmentVariable);
    static QString locateFfmpeg(); // "ffmpeg", ORVANTA_FFMPEG
    static QString locateFfprobe(); // "ffprobe", ORVANTA_FFPROBE

    // Version line and the encoder, filter and muxer lists of the executable (located when the
    // path is empty). Failures are values: ok false and error set.
    static FfmpegCapabilities probe(const QString& ffmpegPath, int timeoutMs = 15000);
    // Test-encodes three small frames with every hardware candidate whose encoder ffmpeg lists,
    // adding to hwVerified and hwFailures. Does nothing unless the record is ok with a path.
    static void verifyHardwareEncoders(FfmpegCapabilities& caps, int timeoutMs = 8000);

    // Names from the standard output of "-encoders", "-filters" and "-muxers" runs.
    static QSet<QString> parseEncoders(const QString& text);
    static QSet<QString> parseFilters(const QString& text);
    static QSet<QString> parseMuxers(const QString& text);

    // The candidates that are test-encoded before use, in order of preference.
    static QStringList hardwareEncoders();

    // One line (at most 160 characters) saying why an ffmpeg run failed, from its error output.
    static QString encoderFailureReason(const QString& stderrText);
};

} // namespace orvanta::services::cutexport
