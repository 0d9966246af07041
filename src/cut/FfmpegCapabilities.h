#pragma once

#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>

namespace orvanta::services::cutexport
{

// What one probe of an ffmpeg executable found. A default record has every field empty or false.
struct FfmpegCapabilities {
    bool probed = false; // a probe was attempted, whatever its outcome
    bool ok = false; // version, encoder, filter and muxer lists were all read
    QString ffmpegPath; // the executable probed; empty when none was found
    QString version; // first line of "-version"
    QString error; // why the probe failed (user text); empty on success
    QSet<QString> encoders;
    QSet<QString> filters;
    QSet<QString> muxers;
    QMap<QString, QString> hwFailures; // hardware candidate → why its test encode failed
    QSet<QString> hwVerified; // hardware candidates whose test encode succeeded
};

} // namespace orvanta::services::cutexport

Q_DECLARE_METATYPE(orvanta::services::cutexport::FfmpegCapabilities)
