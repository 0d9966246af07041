#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Helpers shared by the files of StyleStore.
namespace orvanta::services::style::detail
{

inline constexpr char kInstructorFile[] = "instructor.json";
inline constexpr char kTrashDir[] = ".trash";

// The JSON object in `path`. Messages (only with `error`): "读不了 %1", "%1 不是合法 JSON（%2）".
std::optional<QJsonObject> readObject(const QString& path, QString* error = nullptr);

// "instructor/style" or a bare "style" (instructor cleared), trimmed; false leaves both as they were.
bool splitRef(const QString& text, QString* instructor, QString* style);

} // namespace orvanta::services::style::detail
