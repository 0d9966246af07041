#include "tutorial/TutorialStore.h"

#include "fs/SafeRemove.h"
#include "fs/UserFiles.h"
#include "tutorial/AssetFiles.h"
#include "tutorial/JsonFile.h"
#include "tutorial/PathFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <utility>

#include <unistd.h>

namespace orvanta::services::tutorial
{

using namespace assetfiles;

namespace
{

const QString kAssetsPrefix = QStringLiteral("assets/");
const QString kSourcesName = QStringLiteral("sources.json");

// A path the library does not follow, named with what it is: a link, or anything else the
// check stops at (another file system, a level it cannot examine, a place outside), which is not
// in the library.
QString unsafeAssetText(const QString& path)
{
    if (QFileInfo(path).isSymLink())
        return QStringLiteral("unsafe_path — %1：%2，已拒绝，什么都没动").arg(native(path), fs::linkReason());
    return QStringLiteral("unsafe_path — %1 不在作品库内，已拒绝，什么都没动").arg(native(path));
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

QString tooLargeText(qint64 size)
{
    return QStringLiteral("素材 %1 MB，超过上限 %2 MB")
        .arg(size / 1048576)
        .arg(TutorialStore::kMaxAssetBytes / 1048576);
}

// Opens and hashes the file being added. Empty on success, else why it is refused.
QString readSource(const QString& inputPath, AssetSource& source, QByteArray* digest, qint64* size)
{
    switch (source.open(QFileInfo(inputPath).absoluteFilePath())) {
    case AssetSource::Open::Ok:
        break;
    case AssetSource::Open::Link:
        return unsafeAssetText(inputPath);
    case AssetSource::Open::PseudoFile: // made up by the system when read (/proc, /sys)
        return QStringLiteral("读不了素材文件（%1）：%2").arg(fs::notRegularFileReason(), native(inputPath));
    case AssetSource::Open::Missing:
        return QStringLiteral("素材文件不存在：%1").arg(native(inputPath));
    case AssetSource::Open::NotRegular:
    case AssetSource::Open::Unreadable:
        return QStringLiteral("读不了素材文件（%1）：%2").arg(source.reason(), native(inputPath));
    }
    if (source.size() > TutorialStore::kMaxAssetBytes)
        return tooLargeText(source.size());
    bool tooLarge = false;
    if (source.hash(TutorialStore::kMaxAssetBytes, digest, size, &tooLarge))
        return {};
    if (source.grewWhileRead())
        return QStringLiteral("读不了素材文件（读的时候还在变）：%1").arg(native(inputPath));
    return tooLarge ? tooLargeText(TutorialStore::kMaxAssetBytes + 1)
                    : QStringLiteral("读不了素材文件：%1").arg(native(inputPath));
}

// Where the content went in the assets folder.
struct Placement {
    QString storedName;
    bool copied = false; // this call made a new file under a new name
    bool unchanged = false; // a replacement whose content the asset already had
    std::optional<QByteArray> previousDigest; // the replaced content's digest
};

// Replaces the regular file `name` in `assetsDir` by the content; an equal content stays as
// it is. The copy goes to a dot name no asset can have and replaces the old file in one rename
// (which replaces a link swapped in meanwhile, never its target).
std::optional<Placement> replaceInPlace(const AssetSource& source, const QString& libraryRoot, const QString& assetsDir,
    const QString& name, const QByteArray& digest, const QString& inputPath, QString* error)
{
    const QString target = assetsDir + QLatin1Char('/') + name;
    const QString unsafeTarget = fs::firstUnsafeComponent(libraryRoot, target);
    if (!unsafeTarget.isEmpty()) {
        *error = unsafeAssetText(unsafeTarget);
        return std::nullopt;
    }
    // The provenance list is no asset: never overwrite it.
    if (name == kSourcesName || !isRegularNoFollow(target)) {
        *error = QStringLiteral("assets/%1 不是普通文件，不能覆盖").arg(name);
        return std::nullopt;
    }
    Placement placed;
    placed.storedName = name;
    const std::optional<QByteArray> oldDigest = sha256OfFile(target);
    if (oldDigest && *oldDigest == digest) {
        placed.unchanged = true;
        return placed;
    }
    const QString replacing = assetsDir + QLatin1Char('/') + temporaryAssetName(name);
    if (!source.copyTo(replacing, TutorialStore::kMaxAssetBytes, digest)) {
        *error = QStringLiteral("复制素材失败：%1 → %2").arg(native(inputPath), native(replacing));
        return std::nullopt;
    }
    if (!renamePath(replacing, target)) {
        removeLeftover(replacing);
        *error = QStringLiteral("替换素材失败：%1").arg(native(target));
        return std::nullopt;
    }
    placed.previousDigest = oldDigest;
    return placed;
}

// Copies the content under the first free name from `name` on ("_2", "_3", ...), unless a
// file of a taken name already holds it. The provenance list's own name is never an asset's.
std::optional<Placement> storeUnderFreeName(const AssetSource& source, const QString& assetsDir, const QString& name,
    const QByteArray& digest, const QString& inputPath, QString* error)
{
    Placement placed;
    QString candidate = name;
    for (int n = 2;; ++n) {
        const QString path = assetsDir + QLatin1Char('/') + candidate;
        if (!somethingAt(path))
            break;
        if (candidate != kSourcesName && sha256OfFile(path) == std::optional<QByteArray>(digest)) {
            placed.storedName = candidate;
            return placed;
        }
        candidate = numberedName(name, n);
    }
    const QString dest = assetsDir + QLatin1Char('/') + candidate;
    if (!source.copyTo(dest, TutorialStore::kMaxAssetBytes, digest)) {
        *error = QStringLiteral("复制素材失败：%1 → %2").arg(native(inputPath), native(dest));
        return std::nullopt;
    }
    placed.storedName = candidate;
    placed.copied = true;
    return placed;
}

// Puts `replacement` at the first entry for `file` and drops every later one; appends it
// when there is none.
void replaceEntriesFor(QJsonArray& assets, const QString& file, const QJsonObject& replacement)
{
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
}

// The provenance entry that describes the asset after this call, and whether `assets` changed.
// A new file from a source already listed for the same content is that entry; an unchanged
// replacement only fills the texts its entry lacks; a replacement keeps the first "added_at"
// and notes what it replaced.
std::pair<QJsonObject, bool> recordEntry(
    QJsonArray& assets, QJsonObject entry, const Placement& placed, const AssetInput& input, const QString& assetsDir)
{
    const QString file = entry.value(QLatin1String("file")).toString();
    const QString now = entry.value(QLatin1String("added_at")).toString();
    if (!input.replace) {
        for (const QJsonValue& v : std::as_const(assets)) {
            const QJsonObject existing = v.toObject();
            const QString existingName = assetRefName(existing.value(QLatin1String("file")).toString());
            if (existing.value(QLatin1String("sha256")).toString() == entry.value(QLatin1String("sha256")).toString()
                && existing.value(QLatin1String("source")).toString() == input.source && !existingName.isEmpty()
                && somethingAt(assetsDir + QLatin1Char('/') + existingName))
                return { existing, false };
        }
        assets.append(entry);
        return { entry, true };
    }

    if (placed.unchanged) {
        for (const QJsonValue& v : std::as_const(assets)) {
            QJsonObject merged = v.toObject();
            if (merged.value(QLatin1String("file")).toString() != file)
                continue;
            bool changed = false;
            for (const auto& [key, value] : { std::pair { QStringLiteral("source"), input.source },
                     std::pair { QStringLiteral("license"), input.license },
                     std::pair { QStringLiteral("note"), input.note } }) {
                if (merged.value(key).toString().isEmpty() && !value.isEmpty()) {
                    merged.insert(key, value);
                    changed = true;
                }
            }
            if (changed)
                replaceEntriesFor(assets, file, merged);
            return { merged, changed };
        }
        assets.append(entry);
        return { entry, true };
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
    if (placed.previousDigest) {
        entry.insert(QStringLiteral("replaced_at"), now);
        entry.insert(QStringLiteral("previous_sha256"), QString::fromLatin1(*placed.previousDigest));
    }
    replaceEntriesFor(assets, file, entry);
    return { entry, true };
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

    AssetSource source;
    QByteArray digest;
    qint64 size = 0;
    QString error = readSource(input.path, source, &digest, &size);
    if (!error.isEmpty())
        return fail(error);

    const QString assetsDir = dir + QStringLiteral("/assets");
    const QString unsafe = fs::firstUnsafeComponent(libraryRoot(), assetsDir);
    if (!unsafe.isEmpty())
        return fail(unsafeAssetText(unsafe));
    QDir().mkpath(assetsDir);

    const QString name = sanitizeAssetName(QFileInfo(input.path).fileName());
    const std::optional<Placement> placed = input.replace && somethingAt(assetsDir + QLatin1Char('/') + name)
        ? replaceInPlace(source, libraryRoot(), assetsDir, name, digest, input.path, &error)
        : storeUnderFreeName(source, assetsDir, name, digest, input.path, &error);
    if (!placed)
        return fail(error);
    // A new file this call made goes again when the call ends without listing it.
    const auto dropCopy = [&] {
        if (placed->copied)
            QFile::remove(assetsDir + QLatin1Char('/') + placed->storedName);
    };

    const QJsonObject entry {
        { QStringLiteral("file"), kAssetsPrefix + placed->storedName },
        { QStringLiteral("source"), input.source },
        { QStringLiteral("license"), input.license },
        { QStringLiteral("note"), input.note },
        { QStringLiteral("original_name"), QFileInfo(input.path).fileName() },
        { QStringLiteral("sha256"), QString::fromLatin1(digest) },
        { QStringLiteral("size_bytes"), size },
        { QStringLiteral("added_by"), input.addedBy },
        { QStringLiteral("added_at"), nowIso() },
    };

    // A provenance list that exists but cannot be read is not overwritten: its entries would be lost.
    const QString sourcesPath = assetsDir + QLatin1Char('/') + kSourcesName;
    QJsonObject provenance { { QStringLiteral("schema_version"), 1 } };
    if (somethingAt(sourcesPath)) {
        const std::optional<QJsonObject> read = readJsonObject(sourcesPath, &error);
        if (!read) {
            dropCopy();
            return fail(error);
        }
        provenance = *read;
    }
    QJsonArray assets = provenance.value(QLatin1String("assets")).toArray();
    const auto [described, changed] = recordEntry(assets, entry, *placed, input, assetsDir);
    if (!changed) {
        dropCopy();
        return described;
    }
    provenance.insert(QStringLiteral("assets"), assets);
    if (!writeJsonAtomic(sourcesPath, provenance, &error)) {
        dropCopy();
        return fail(error);
    }
    if (replaced)
        *replaced = placed->previousDigest.has_value();
    return described;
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
    const QString unsafe = fs::firstUnsafeComponent(libraryRoot(), path);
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

    const bool isFile = isRegularNoFollow(path);
    if (!isFile && removedEntries == 0)
        return fail(QStringLiteral("asset_not_found — 教程 %1 没有素材 %2（tutorial_get 看 assets）").arg(id, asset));
    // sources.json drops the entry before the file goes: a failed write leaves both.
    if (removedEntries > 0) {
        provenance.insert(QStringLiteral("assets"), assets);
        if (!writeJsonAtomic(sourcesPath, provenance, message))
            return false;
    }
    if (!isFile)
        return true;
    QFile file(path);
    if (!file.remove())
        return fail(QStringLiteral("删不掉 %1（可能正被占用，关掉打开它的程序再试）").arg(native(path)));
    if (fileRemoved)
        *fileRemoved = true;
    return true;
}

} // namespace orvanta::services::tutorial
