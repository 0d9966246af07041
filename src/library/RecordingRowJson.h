#pragma once

#include "database/Recording.h"
#include "database/RecordingMark.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace orvanta::services::history
{

// A recording's row as the program's own JSON files keep it (the notes of recordings being
// written, the list of recordings the library refused): "path", "captureMode", "audioSource",
// "videoEncoder", "container", "hasCameraPip", "hasKeystroke", "title", "tags", and "region"
// when it has a size. Each file adds its own figures (the monitor, length and size), which it
// bounds its own way.
QJsonObject recordingRowJson(const database::Recording& row);

// The row of such an object: null when it names no absolute path. The path is cleaned and gives
// the file name, texts are cut to 4096 characters and a region is taken only with a size.
std::optional<database::Recording> recordingRowFromJson(const QJsonObject& o);

// The marks as these files keep them: "offsetMs", "kind" and "label" each.
QJsonArray recordingMarksJson(const QList<database::RecordingMark::Item>& marks);

} // namespace orvanta::services::history
