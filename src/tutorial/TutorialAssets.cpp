#include "tutorial/TutorialStore.h"

#include "platform/fs/SafeRemove.h"
#include "tutorial/AssetFiles.h"
#include "tutorial/JsonFile.h"
#include "tutorial/PathFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

#include <unistd.h>

namespace orvanta::services::tutorial
{

using namespace assetfiles;

namespace
{

const QString kAssetsPrefix = QStringLiteral("assets/");
const QString kSourcesName = QStringLiteral("sources.json");

QString unsafeAssetText(const QString& path)
{
    return QStringLiteral("unsafe_path — %1 是链接（联接点 / 符号链接）或不在作品库内，已拒绝，什么都没动")
        .arg(native(path));
}

bool isRegularNoFollow(const QString& path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
}

// The name in "assets/<name>" when the reference has that form with a plain file name.
QString assetRefName(const QString& ref)
{
    if (!ref.startsWith(kAssetsPrefix))
        return {};
    const QString name = ref.mid(kAssetsPrefix.size());
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

// Removes a leftover file or link (never a folder's content).
void removeLeftover(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

// A name in the assets folder that no asset has: stored names never start with a dot.
QString temporaryAssetName(const QString& name)
{
    return QStringLiteral(".%1.replacing-%2")
        .arg(name.left(100), QString::number(QRandomGenerator::global()->generate64(), 16));
}

bool renamePath(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

std::optional<QJsonObject> TutorialStore::addAsset(
    const QString& id, const AssetInput& input, QString* message, bool* replaced) const
{
    if (replaced)
        *replaced = false;
    auto fail = [message](const QString& text) -> std::optional<QJsonObject> {
        if (message)
            *message = text;
        return std::nullopt;
    };

    const QString dir = dirFor(id);
    if (!isValidId(id) || !QFileInfo::exists(dir + QStringLiteral("/tutorial.json")))
        return fail(QStringLiteral("没有 id=%1 的教程").arg(id));

    const QString sourcePath = QFileInfo(input.path).absoluteFilePath();
    AssetSource source;
    switch (source.open(sourcePath)) {
    case AssetSource::Open::Ok:
        break;
    case AssetSource::Open::Link:
    case AssetSource::Open::PseudoFile:
        return fail(unsafeAssetText(input.path));
    case AssetSource::Open::Missing:
    case AssetSource::Open::NotRegular:
        return fail(QStringLiteral("素材文件不存在：%1").arg(native(input.path)));
    case AssetSource::Open::Unreadable:
        return fail(QStringLiteral("读不了素材文件：%1").arg(native(input.path)));
    }
    auto tooLargeText = [](qint64 size) {
        return QStringLiteral("素材 %1 MB，超过上限 %2 MB").arg(size / 1048576).arg(kMaxAssetBytes / 1048576);
    };
    if (source.size() > kMaxAssetBytes)
        return fail(tooLargeText(source.size()));
    QByteArray digest;
    qint64 size = 0;
    bool tooLarge = false;
    if (!source.hash(kMaxAssetBytes, &digest, &size, &tooLarge)) {
        if (source.grewWhileRead())
            return fail(unsafeAssetText(input.path));
        return fail(
            tooLarge ? tooLargeText(kMaxAssetBytes + 1) : QStringLiteral("读不了素材文件：%1").arg(native(input.path)));
    }

    const QString assetsDir = dir + QStringLiteral("/assets");
    const QString unsafe = platform::firstUnsafeComponent(libraryRoot(), assetsDir);
    if (!unsafe.isEmpty())
        return fail(unsafeAssetText(unsafe));
    QDir().mkpath(assetsDir);

    const QString name = sanitizeAssetName(QFileInfo(input.path).fileName());
    const QString target = assetsDir + QLatin1Char('/') + name;
    QString storedName;
    bool copied = false; // this call made a new file under a new name
    std::optional<QByteArray> previousDigest; // the replaced content's digest
    bool unchangedReplacement = false;

    if (input.replace && somethingAt(target)) {
        const QString unsafeTarget = platform::firstUnsafeComponent(libraryRoot(), target);
        if (!unsafeTarget.isEmpty())
            return fail(unsafeAssetText(unsafeTarget));
        // The provenance list is no asset: never overwrite it.
        if (name == kSourcesName || !isRegularNoFollow(target))
            return fail(QStringLiteral("assets/%1 不是普通文件，不能覆盖").arg(name));
        storedName = name;
        const std::optional<QByteArray> oldDigest = sha256OfFile(target);
        if (oldDigest && *oldDigest == digest) {
            unchangedReplacement = true;
        } else {
            // The copy goes to a dot name no asset can have, then replaces the old file in one
            // rename (which replaces a link swapped in meanwhile, never its target).
            const QString replacing = assetsDir + QLatin1Char('/') + temporaryAssetName(name);
            if (!source.copyTo(replacing, kMaxAssetBytes, digest))
                return fail(QStringLiteral("复制素材失败：%1 → %2").arg(native(input.path), native(replacing)));
            if (!renamePath(replacing, target)) {
                removeLeftover(replacing);
                return fail(QStringLiteral("替换素材失败：%1").arg(native(target)));
            }
            previousDigest = oldDigest;
        }
    } else {
        // The first free name, unless a file of a taken name already holds this content.
        // The provenance list's own name is never reused for an asset.
        QString candidate = name;
        for (int n = 2;; ++n) {
            const QString path = assetsDir + QLatin1Char('/') + candidate;
            if (!somethingAt(path))
                break;
            if (candidate != kSourcesName && sha256OfFile(path) == std::optional<QByteArray>(digest)) {
                storedName = candidate;
                break;
            }
            candidate = numberedName(name, n);
        }
        if (storedName.isEmpty()) {
            const QString dest = assetsDir + QLatin1Char('/') + candidate;
            if (!source.copyTo(dest, kMaxAssetBytes, digest))
                return fail(QStringLiteral("复制素材失败：%1 → %2").arg(native(input.path), native(dest)));
            storedName = candidate;
            copied = true;
        }
    }
    const QString copiedPath = assetsDir + QLatin1Char('/') + storedName;

    const QString now = nowIso();
    QJsonObject entry {
        { QStringLiteral("file"), kAssetsPrefix + storedName },
        { QStringLiteral("source"), input.source },
        { QStringLiteral("license"), input.license },
        { QStringLiteral("note"), input.note },
        { QStringLiteral("original_name"), QFileInfo(input.path).fileName() },
        { QStringLiteral("sha256"), QString::fromLatin1(digest) },
        { QStringLiteral("size_bytes"), size },
        { QStringLiteral("added_by"), input.addedBy },
        { QStringLiteral("added_at"), now },
    };
    const QString file = entry.value(QLatin1String("file")).toString();

    // A provenance list that exists but cannot be read is not overwritten: its entries would be lost.
    const QString sourcesPath = assetsDir + QLatin1Char('/') + kSourcesName;
    QJsonObject provenance { { QStringLiteral("schema_version"), 1 } };
    if (somethingAt(sourcesPath)) {
        QString readError;
        const std::optional<QJsonObject> read = readJsonObject(sourcesPath, &readError);
        if (!read) {
            if (copied)
                QFile::remove(copiedPath);
            return fail(readError);
        }
        provenance = *read;
    }
    QJsonArray assets = provenance.value(QLatin1String("assets")).toArray();

    auto writeBack = [&](const QJsonObject& result) -> std::optional<QJsonObject> {
        provenance.insert(QStringLiteral("assets"), assets);
        QString writeError;
        if (!writeJsonAtomic(sourcesPath, provenance, &writeError)) {
            if (copied)
                QFile::remove(copiedPath);
            return fail(writeError);
        }
        return result;
    };
    // Replaces the first entry for `file` by `replacement` and drops every later one.
    auto replaceEntriesFor = [&](const QJsonObject& replacement) {
        bool first = true;
        for (int i = 0; i < assets.size();) {
            if (assets.at(i).toObject().value(QLatin1String("file")).toString() != file) {
                ++i;
            } else if (first) {
                assets.replace(i++, replacement);
                first = false;
            } else {
                assets.removeAt(i);
            }
        }
        if (first)
            assets.append(replacement);
    };

    if (!input.replace) {
        for (const QJsonValue& v : std::as_const(assets)) {
            const QJsonObject existing = v.toObject();
            const QString existingName = assetRefName(existing.value(QLatin1String("file")).toString());
            if (existing.value(QLatin1String("sha256")).toString() == entry.value(QLatin1String("sha256")).toString()
                && existing.value(QLatin1String("source")).toString() == input.source && !existingName.isEmpty()
                && somethingAt(assetsDir + QLatin1Char('/') + existingName)) {
                if (copied)
                    QFile::remove(copiedPath);
                return existing;
            }
        }
        assets.append(entry);
        return writeBack(entry);
    }

    if (unchangedReplacement) {
        int firstIndex = -1;
        for (int i = 0; i < assets.size() && firstIndex < 0; ++i) {
            if (assets.at(i).toObject().value(QLatin1String("file")).toString() == file)
                firstIndex = i;
        }
        if (firstIndex < 0) {
            assets.append(entry);
            return writeBack(entry);
        }
        QJsonObject merged = assets.at(firstIndex).toObject();
        bool changed = false;
        for (const auto& [key, value] : { std::pair { QStringLiteral("source"), input.source },
                 std::pair { QStringLiteral("license"), input.license },
                 std::pair { QStringLiteral("note"), input.note } }) {
            if (merged.value(key).toString().isEmpty() && !value.isEmpty()) {
                merged.insert(key, value);
                changed = true;
            }
        }
        if (!changed)
            return merged;
        replaceEntriesFor(merged);
        return writeBack(merged);
    }

    // A replacement (or a first copy made with `replace` set).
    for (const QJsonValue& v : std::as_const(assets)) {
        const QJsonObject old = v.toObject();
        if (old.value(QLatin1String("file")).toString() == file) {
            const QString addedAt = old.value(QLatin1String("added_at")).toString();
            entry.insert(QStringLiteral("added_at"), addedAt.isEmpty() ? now : addedAt);
            break;
        }
    }
    if (previousDigest) {
        entry.insert(QStringLiteral("replaced_at"), now);
        entry.insert(QStringLiteral("previous_sha256"), QString::fromLatin1(*previousDigest));
    }
    replaceEntriesFor(entry);
    const std::optional<QJsonObject> result = writeBack(entry);
    if (result && replaced)
        *replaced = previousDigest.has_value();
    return result;
}

bool TutorialStore::removeAsset(const QString& id, const QString& asset, bool* fileRemoved, QString* message) const
{
    if (fileRemoved)
        *fileRemoved = false;
    auto fail = [message](const QString& text) {
        if (message)
            *message = text;
        return false;
    };

    const QString dir = dirFor(id);
    if (!isValidId(id) || !QFileInfo::exists(dir + QStringLiteral("/tutorial.json")))
        return fail(QStringLiteral("没有 id=%1 的教程").arg(id));
    const QString name = assetRefName(asset);
    if (name.isEmpty() || name == kSourcesName) {
        return fail(
            QStringLiteral("asset 要写成 \"assets/<文件名>\"（tutorial_get 的 assets[].file），「%1」不是").arg(asset));
    }
    const QString path = dir + QStringLiteral("/assets/") + name;
    const QString unsafe = platform::firstUnsafeComponent(libraryRoot(), path);
    if (!unsafe.isEmpty())
        return fail(unsafeAssetText(unsafe));

    const QString sourcesPath = dir + QStringLiteral("/assets/") + kSourcesName;
    QJsonObject provenance
        = readJsonObject(sourcesPath).value_or(QJsonObject { { QStringLiteral("schema_version"), 1 } });
    QJsonArray assets = provenance.value(QLatin1String("assets")).toArray();
    int removedEntries = 0;
    for (int i = assets.size() - 1; i >= 0; --i) {
        if (assets.at(i).toObject().value(QLatin1String("file")).toString() == asset) {
            assets.removeAt(i);
            ++removedEntries;
        }
    }

    if (isRegularNoFollow(path)) {
        QFile file(path);
        if (!file.remove())
            return fail(QStringLiteral("删不掉 %1（可能正被占用，关掉打开它的程序再试）").arg(native(path)));
        if (fileRemoved)
            *fileRemoved = true;
    } else if (removedEntries == 0) {
        return fail(QStringLiteral("asset_not_found — 教程 %1 没有素材 %2（tutorial_get 看 assets）").arg(id, asset));
    }
    if (removedEntries == 0)
        return true;
    provenance.insert(QStringLiteral("assets"), assets);
    return writeJsonAtomic(sourcesPath, provenance, message);
}

} // namespace orvanta::services::tutorial
