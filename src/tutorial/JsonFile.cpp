/*
 * Reads and writes whole JSON objects under one size limit, and supplies the timestamps and
 * word-timing paths that go with them. Both directions refuse links, and the writer checks the
 * limit before touching the disk, so a document it stores is not too large for the reader.
 * Failures return false or no value, with a text in the optional message.
 */
#include "tutorial/JsonFile.h"

#include "fs/AtomicFile.h"
#include "fs/UserFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::services::tutorial
{

bool writeFileRefusingLinks(const QString& path, const QByteArray& data, QString* message)
{
    fs::AtomicWriteOptions options;
    options.atName = fs::AtomicWriteOptions::AtName::Refuse;
    return fs::writeFileAtomic(path, data, message, options);
}

bool writeJsonAtomic(const QString& path, const QJsonObject& object, QString* message)
{
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (data.size() > kMaxJsonFileBytes) {
        if (message)
            *message = QStringLiteral("%1 会超过 %2 MB，存了也读不回，不写")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(kMaxJsonFileBytes / (1024 * 1024));
        return false;
    }
    return writeFileRefusingLinks(path, data, message);
}

std::optional<QJsonObject> readJsonObject(const QString& path, QString* message)
{
    const QString native = QDir::toNativeSeparators(path);
    // These files are written through no link, so none is read through one either.
    const fs::UserFileRead read = fs::readUserFile(path, kMaxJsonFileBytes, fs::LinkPolicy::Refuse);
    // Handled ahead of the general failure because its text also names the limit.
    if (read.status == fs::UserFileRead::Status::TooLarge) {
        if (message)
            *message = QStringLiteral("%1 %2（超过 %3 MB），不读")
                           .arg(native, read.reason)
                           .arg(kMaxJsonFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    if (!read.ok()) {
        if (message)
            *message = read.exists() ? QStringLiteral("读不了 %1（%2）").arg(native, read.reason)
                                     : QStringLiteral("读不了 %1").arg(native);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &parseError);
    // An array is valid JSON and parses without an error, so the object test is needed as well.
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
    // A plain local time prints without an offset in this format; fixing the offset first makes
    // toString append it.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString voiceWordsPath(const QString& wavPath)
{
    const QString words = QStringLiteral(".words.json");
    // The 4 is the length of ".wav": "a.WAV" gives "a.words.json", while "a.mp3" gives
    // "a.mp3.words.json".
    if (wavPath.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return wavPath.left(wavPath.size() - 4) + words;
    return wavPath + words;
}

} // namespace orvanta::services::tutorial
