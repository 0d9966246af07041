#include "tutorial/JsonFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace orvanta::services::tutorial
{

bool writeJsonAtomic(const QString& path, const QJsonObject& object, QString* message)
{
    const QString native = QDir::toNativeSeparators(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (message)
            *message = QStringLiteral("无法写入 %1（%2）").arg(native, file.errorString());
        return false;
    }
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (file.write(data) != data.size() || !file.commit()) {
        if (message)
            *message = QStringLiteral("写入 %1 失败（%2）").arg(native, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

std::optional<QJsonObject> readJsonObject(const QString& path, QString* message)
{
    const QString native = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (message)
            *message = QStringLiteral("读不了 %1").arg(native);
        return std::nullopt;
    }
    if (file.size() > kMaxJsonFileBytes) {
        if (message)
            *message = QStringLiteral("%1 超过 %2 MB，不读").arg(native).arg(kMaxJsonFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    // A file that grows after the size check is still read only up to the limit (plus one
    // byte, which makes the parse fail).
    const QByteArray data = file.read(kMaxJsonFileBytes + 1);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        if (message)
            *message = QStringLiteral("%1 不是合法 JSON（%2）").arg(native, parseError.errorString());
        return std::nullopt;
    }
    return doc.object();
}

QString nowIso()
{
    const QDateTime local = QDateTime::currentDateTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString voiceWordsPath(const QString& wavPath)
{
    const QString words = QStringLiteral(".words.json");
    if (wavPath.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return wavPath.left(wavPath.size() - 4) + words;
    return wavPath + words;
}

} // namespace orvanta::services::tutorial
