/*
 * Keeps instructors and their styles as JSON files: one folder per instructor under the root,
 * holding the instructor's record, one file per style and a trash folder. To load a style, its
 * reference is first turned into the full instructor/style form, then the file is read and its
 * version checked, and loadUsableStyle adds validation. Saving takes its target from the profile's
 * own meta instead. The builtin instructor and its neutral style come from code and cannot be
 * saved over. The lookups read the folders anew on each call, so changes on disk show up at once.
 */
#include "style/StyleStore.h"

#include "fs/SafeRemove.h"
#include "style/StyleStoreInternal.h"
#include "tutorial/JsonFile.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace orvanta::services::style
{

using namespace detail;
using tutorial::nowIso;
using tutorial::writeJsonAtomic;

namespace detail
{

std::optional<QJsonObject> readObject(const QString& path, QString* error)
{
    // Only regular files: opening a FIFO planted under a style's name would block the caller.
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("读不了 %1").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    return tutorial::readJsonObject(path, error);
}

// Splits at the first slash; a bare style id leaves instructor empty, which tells canonicalize to
// search. "a/b/c" gives "a" and "b/c", and the second half then has to pass isValidId. The outputs
// are written only on success.
bool splitRef(const QString& text, QString* instructor, QString* style)
{
    const QString ref = text.trimmed();
    const int slash = ref.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const QString left = ref.left(slash);
        const QString right = ref.mid(slash + 1);
        if (!isValidId(left) || !isValidId(right))
            return false;
        *instructor = left;
        *style = right;
        return true;
    }
    if (!isValidId(ref))
        return false;
    instructor->clear();
    *style = ref;
    return true;
}

} // namespace detail

namespace
{

QString builtinId()
{
    return QLatin1String(kBuiltinInstructor);
}

Instructor builtinInstructor()
{
    Instructor builtin;
    builtin.id = builtinId();
    builtin.name = QStringLiteral("内置");
    builtin.defaultStyle = QLatin1String(kNeutralStyleRef);
    builtin.builtin = true;
    return builtin;
}

// Counts code points, so a character outside the BMP is one rather than two QChars.
int codePointCount(const QString& text)
{
    return text.toUcs4().size();
}

QString metaText(const QJsonObject& profile, const char* key)
{
    return profile.value(QLatin1String("meta")).toObject().value(QLatin1String(key)).toString();
}

} // namespace

QString unsafeText(const fs::UnsafeComponent& unsafe)
{
    return QStringLiteral("unsafe_path — %1 %2，已拒绝，什么都没动")
        .arg(QDir::toNativeSeparators(unsafe.path), unsafe.reason(QStringLiteral("数据目录")));
}

QJsonObject Instructor::toJson() const
{
    // An unset default goes out as JSON null here, although saveInstructor stores it as an empty
    // string.
    QJsonObject out {
        { "instructor_id", id },
        { "name", name },
        { "default_style", defaultStyle.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(defaultStyle) },
    };
    if (builtin) {
        out.insert(QStringLiteral("builtin"), true);
    } else {
        out.insert(QStringLiteral("created_at"), createdAt);
        out.insert(QStringLiteral("updated_at"), updatedAt);
    }
    return out;
}

// cleanPath drops a trailing slash. unsafe() depends on that: for "/data/styles/" QFileInfo would
// name "/data/styles" itself as the parent, not "/data".
StyleStore::StyleStore(const QString& root)
    : m_root(QDir::cleanPath(root))
{
}

QString StyleStore::stylePath(const QString& instructor, const QString& style) const
{
    return QStringLiteral("%1/%2/%3.json").arg(m_root, instructor, style);
}

QString StyleStore::trashPath(const QString& instructor, const QString& style) const
{
    return QStringLiteral("%1/%2/%3/%4.json").arg(m_root, instructor, QLatin1String(kTrashDir), style);
}

// The stamp follows the style id after a dot. styles() cuts at the first dot to get the id back,
// so a style id must not contain one.
QString StyleStore::trashArchivePath(const QString& instructor, const QString& style, const QString& stamp) const
{
    return QStringLiteral("%1/%2/%3/%4.%5.json").arg(m_root, instructor, QLatin1String(kTrashDir), style, stamp);
}

fs::UnsafeComponent StyleStore::unsafe(const QString& path) const
{
    // The base is the parent of the root, so the root folder itself lies within the stretch handed
    // to the check: /data is the base for /data/styles/ann/daily.json. Both paths are made
    // absolute so that they share one form.
    const QString dataFolder = QFileInfo(QFileInfo(m_root).absolutePath()).absoluteFilePath();
    return fs::findUnsafeComponent(dataFolder, QFileInfo(path).absoluteFilePath());
}

bool StyleStore::styleExists(const QString& instructor, const QString& style) const
{
    if (instructor == builtinId())
        return style == QLatin1String("neutral");
    // Both ids are checked before a path is built from them. The reserved id is refused even when
    // a file by that name exists, and a symlink does not count as a style.
    if (!isValidId(instructor) || !isValidId(style) || style == QLatin1String(kReservedStyleId))
        return false;
    const QFileInfo info(stylePath(instructor, style));
    return info.isFile() && !info.isSymLink();
}

// Neither canonical nor error may be null. A full reference is checked against its own file; a
// bare id is searched under every listed instructor and must match exactly one. With ann/daily and
// bob/daily present, "daily" fails and the message lists both.
bool StyleStore::canonicalize(const QString& ref, QString* canonical, QString* error) const
{
    QString instructorId;
    QString style;
    if (!splitRef(ref, &instructorId, &style)) {
        *error
            = QStringLiteral("风格引用「%1」格式不对：写成「讲师id/风格id」（如 qingshanke/daily）或唯一的「风格id」")
                  .arg(ref);
        return false;
    }
    if (!instructorId.isEmpty()) {
        if (!styleExists(instructorId, style)) {
            *error = QStringLiteral("没有风格 %1/%2。调 style_list 看现有风格").arg(instructorId, style);
            return false;
        }
        *canonical = instructorId + QLatin1Char('/') + style;
        return true;
    }
    QStringList found;
    for (const Instructor& each : instructors()) {
        if (styleExists(each.id, style))
            found.append(each.id + QLatin1Char('/') + style);
    }
    if (found.size() == 1) {
        *canonical = found.first();
        return true;
    }
    if (found.size() > 1)
        *error = QStringLiteral("「%1」在多个讲师下都有，请写全：%2").arg(style, found.join(QStringLiteral("、")));
    else
        *error = QStringLiteral("没有 id 为「%1」的风格。调 style_list 看现有风格").arg(style);
    return false;
}

// An unknown id, an invalid id, a refused path and an unreadable record all give nullopt, so
// callers see just a missing instructor and cannot tell the cases apart.
std::optional<Instructor> StyleStore::instructor(const QString& id) const
{
    if (id == builtinId())
        return builtinInstructor();
    if (!isValidId(id))
        return std::nullopt;
    const QString folder = m_root + QLatin1Char('/') + id;
    const QString file = folder + QLatin1Char('/') + QLatin1String(kInstructorFile);
    if (!unsafe(folder).isSafe() || !unsafe(file).isSafe())
        return std::nullopt;
    const std::optional<QJsonObject> json = readObject(file);
    if (!json)
        return std::nullopt;
    Instructor out;
    out.id = id;
    out.name = json->value(QLatin1String("name")).toString();
    out.defaultStyle = json->value(QLatin1String("default_style")).toString();
    out.createdAt = json->value(QLatin1String("created_at")).toString();
    out.updatedAt = json->value(QLatin1String("updated_at")).toString();
    return out;
}

QList<Instructor> StyleStore::instructors() const
{
    QList<Instructor> out;
    const QStringList folders = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : folders) {
        // The builtin entry is appended after the loop, so a folder of that name is passed over;
        // otherwise builtin would be listed twice.
        if (name == builtinId() || !isValidId(name))
            continue;
        if (const std::optional<Instructor> found = instructor(name))
            out.append(*found);
    }
    out.append(builtinInstructor());
    return out;
}

// Deleted styles are appended to trash only when includeTrash is set and the pointer is given. A
// file with an invalid id, a refused path or unreadable content is skipped without a message.
// Profiles are not validated here, so a listed style may still fail loadUsableStyle.
QList<StyleSummary> StyleStore::styles(const QString& instructorFilter, bool includeTrash, QJsonArray* trash) const
{
    QList<StyleSummary> rows;
    for (const Instructor& owner : instructors()) {
        if (!instructorFilter.isEmpty() && owner.id != instructorFilter)
            continue;
        if (owner.builtin) {
            const QJsonObject neutral = builtinNeutralProfile();
            StyleSummary row;
            row.ref = QLatin1String(kNeutralStyleRef);
            row.styleId = QStringLiteral("neutral");
            row.instructor = owner.id;
            row.name = metaText(neutral, "name");
            row.status = QStringLiteral("active");
            row.builtin = true;
            row.bytes = profileBytes(neutral);
            row.sourceCount
                = neutral.value(QLatin1String("meta")).toObject().value(QLatin1String("sources")).toArray().size();
            rows.append(row);
            continue;
        }
        const QString folder = m_root + QLatin1Char('/') + owner.id;
        for (const QString& fileName : QDir(folder).entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name)) {
            if (fileName == QLatin1String(kInstructorFile))
                continue;
            // completeBaseName cuts only the last suffix: daily.old.json gives "daily.old", which
            // breaks the id rule spelled out in saveInstructor's message and is skipped.
            const QString styleId = QFileInfo(fileName).completeBaseName();
            const QString path = folder + QLatin1Char('/') + fileName;
            if (!isValidId(styleId) || !unsafe(path).isSafe())
                continue;
            const std::optional<QJsonObject> profile = readObject(path);
            if (!profile)
                continue;
            const QJsonObject meta = profile->value(QLatin1String("meta")).toObject();
            StyleSummary row;
            row.ref = owner.id + QLatin1Char('/') + styleId;
            row.styleId = styleId;
            row.instructor = owner.id;
            row.name = meta.value(QLatin1String("name")).toString();
            row.status = meta.value(QLatin1String("status")).toString(QStringLiteral("draft"));
            row.updated = meta.value(QLatin1String("updated")).toString();
            row.bytes = profileBytes(*profile);
            row.sourceCount = meta.value(QLatin1String("sources")).toArray().size();
            rows.append(row);
        }
        if (!includeTrash || !trash)
            continue;
        const QString trashFolder = folder + QLatin1Char('/') + QLatin1String(kTrashDir);
        for (const QString& fileName :
            QDir(trashFolder).entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name)) {
            const QString base = QFileInfo(fileName).completeBaseName();
            // Trash names follow trashPath and trashArchivePath: daily.json is the plain copy,
            // daily.STAMP.json an archived one. The part before the first dot is the style id.
            // Archived entries also get their file path, since several can share one id.
            const int dot = base.indexOf(QLatin1Char('.'));
            const QString styleId = dot < 0 ? base : base.left(dot);
            const QString path = trashFolder + QLatin1Char('/') + fileName;
            if (!isValidId(styleId) || !unsafe(path).isSafe())
                continue;
            const std::optional<QJsonObject> copy = readObject(path);
            if (!copy)
                continue;
            QJsonObject entry { { "style_id", owner.id + QLatin1Char('/') + styleId } };
            const QJsonObject meta = copy->value(QLatin1String("meta")).toObject();
            const QJsonObject trashed = copy->value(QLatin1String("trashed")).toObject();
            // Keys that the copy lacks are left out of the entry rather than written as null.
            auto copyKey = [&entry](const QJsonObject& from, const char* key, const char* as) {
                if (from.contains(QLatin1String(key)))
                    entry.insert(QLatin1String(as), from.value(QLatin1String(key)));
            };
            copyKey(meta, "name", "name");
            copyKey(trashed, "at", "deleted_at");
            copyKey(trashed, "by", "deleted_by");
            if (dot >= 0) {
                entry.insert(QStringLiteral("archived"), true);
                entry.insert(QStringLiteral("file"), QDir::toNativeSeparators(path));
            }
            trash->append(entry);
        }
    }
    return rows;
}

// canonical is optional, error is not. canonical is set as soon as the reference is resolved, so
// it is filled even if the file then cannot be read.
std::optional<QJsonObject> StyleStore::loadStyle(const QString& ref, QString* canonical, QString* error) const
{
    QString canon;
    if (!canonicalize(ref, &canon, error))
        return std::nullopt;
    if (canonical)
        *canonical = canon;
    if (canon == QLatin1String(kNeutralStyleRef))
        return builtinNeutralProfile();
    const int slash = canon.indexOf(QLatin1Char('/'));
    const QString path = stylePath(canon.left(slash), canon.mid(slash + 1));
    const fs::UnsafeComponent bad = unsafe(path);
    if (!bad.isSafe()) {
        *error = unsafeText(bad);
        return std::nullopt;
    }
    std::optional<QJsonObject> profile = readObject(path, error);
    if (!profile)
        return std::nullopt;
    // Absent or the integer 1; a newer integer is a newer program's file; anything else a damaged one.
    const QJsonValue versionValue = profile->value(QLatin1String("schema_version"));
    if (!versionValue.isUndefined() && !versionValue.isNull()) {
        const double version = versionValue.toDouble();
        // isDouble rules out a string such as "1"; 1.5 fails the floor test and 0 the lower bound.
        // The upper bound keeps the qint32 cast in the message below in range.
        if (!versionValue.isDouble() || version != std::floor(version) || version < 1
            || version > std::numeric_limits<qint32>::max()) {
            *error = QStringLiteral("风格 %1 的 schema_version 不是正整数，文件可能被改坏了，读不了").arg(canon);
            return std::nullopt;
        }
        if (version > kProfileSchemaVersion) {
            *error
                = QStringLiteral("风格 %1 由更新版本的 Orvanta 写入（schema_version=%2），本版读不了，请升级 Orvanta")
                      .arg(canon)
                      .arg(qint32(version));
            return std::nullopt;
        }
    }
    return profile;
}

// The call to use when a style is to be applied: loadStyle alone also returns a profile that fails
// validation. As there, canonical may be null but error may not.
std::optional<QJsonObject> StyleStore::loadUsableStyle(const QString& ref, QString* canonical, QString* error) const
{
    QString canon;
    std::optional<QJsonObject> profile = loadStyle(ref, &canon, error);
    if (!profile)
        return std::nullopt;
    if (canonical)
        *canonical = canon;
    // Validation gets a copy, so whatever validateProfile does to its argument, the caller
    // receives the profile as it was read.
    QJsonObject checked = *profile;
    const QString invalid = validateProfile(checked);
    if (!invalid.isEmpty()) {
        *error = QStringLiteral("风格 %1 的档案不合格（%2），不能用；style_get 看看，改好后 style_save")
                     .arg(canon, invalid);
        return std::nullopt;
    }
    return profile;
}

// Creates or overwrites the style named by meta.instructor and meta.id; a changed id therefore
// writes a second file and leaves the first in place. The checks run before the write, so a
// refusal leaves the disk untouched. created is set before the size check and the write, and so
// means something only when a profile is returned.
std::optional<QJsonObject> StyleStore::saveStyle(
    QJsonObject profile, const QString& status, const QString& createdBy, bool* created, QString* error)
{
    if (!status.isEmpty() && status != QLatin1String("draft") && status != QLatin1String("active")) {
        *error = QStringLiteral("status 只能是 draft / active");
        return std::nullopt;
    }
    const QString invalid = validateProfile(profile);
    if (!invalid.isEmpty()) {
        *error = invalid;
        return std::nullopt;
    }
    QJsonObject meta = profile.value(QLatin1String("meta")).toObject();
    const QString owner = meta.value(QLatin1String("instructor")).toString();
    const QString style = meta.value(QLatin1String("id")).toString();
    if (owner == builtinId()) {
        *error = QStringLiteral("builtin 下的风格只读。要基于它改：把 meta.instructor 换成你的讲师（如 %1）、meta.id "
                                "换个新名字再保存")
                     .arg(QLatin1String(kDefaultInstructorId));
        return std::nullopt;
    }
    if (!instructor(owner)) {
        *error = QStringLiteral("讲师 %1 不存在。先 instructor_save(instructor_id=\"%1\", name=…) "
                                "建讲师，或调 instructor_list 看现有讲师")
                     .arg(owner);
        return std::nullopt;
    }
    const QString path = stylePath(owner, style);
    const fs::UnsafeComponent bad = unsafe(path);
    if (!bad.isSafe()) {
        *error = unsafeText(bad);
        return std::nullopt;
    }
    std::optional<QJsonObject> old;
    if (QFileInfo(path).isFile())
        old = readObject(path);
    *created = !old.has_value();

    const QString now = nowIso();
    const QJsonObject oldMeta = old ? old->value(QLatin1String("meta")).toObject() : QJsonObject();
    // An overwrite keeps created and created_by from the stored file, whatever the incoming
    // profile says; createdBy is used only for a new style or when the old file lacks the key.
    if (old) {
        meta.insert(QStringLiteral("created"), oldMeta.value(QLatin1String("created")).toString(now));
        meta.insert(QStringLiteral("created_by"), oldMeta.value(QLatin1String("created_by")).toString(createdBy));
    } else {
        meta.insert(QStringLiteral("created"), now);
        meta.insert(QStringLiteral("created_by"), createdBy);
    }
    meta.insert(QStringLiteral("updated"), now);
    // The status comes from the first of these that is set: the argument, the incoming meta, the
    // stored file, then "draft". Saving an edit without any status thus keeps an active style
    // active.
    QString stored = status;
    if (stored.isEmpty())
        stored = meta.value(QLatin1String("status")).toString();
    if (stored.isEmpty())
        stored = oldMeta.value(QLatin1String("status")).toString(QStringLiteral("draft"));
    meta.insert(QStringLiteral("status"), stored);
    profile.insert(QStringLiteral("meta"), meta);

    // Measured after meta has been filled in, since those fields are part of what is written.
    const int bytes = profileBytes(profile);
    if (bytes > kMaxProfileBytes) {
        *error
            = QStringLiteral("profile_too_large — 档案 %1 字节，超过上限 %2（16KB）。请精简 guide / examples / terms")
                  .arg(bytes)
                  .arg(kMaxProfileBytes);
        return std::nullopt;
    }
    if (!writeJsonAtomic(path, profile, error))
        return std::nullopt;
    return profile;
}

// Creates or updates an instructor. A blank name keeps the old one, but a new instructor needs a
// name. defaultStyle has three cases: nullopt leaves the default as it is, blank text clears it,
// and anything else must name a usable, active style.
std::optional<Instructor> StyleStore::saveInstructor(
    const QString& id, const QString& name, const std::optional<QString>& defaultStyle, bool* created, QString* error)
{
    if (id == builtinId()) {
        *error = QStringLiteral("builtin 是内置讲师，只读");
        return std::nullopt;
    }
    if (!isValidId(id)) {
        *error = QStringLiteral("讲师 id「%1」不合法：小写字母 / 数字开头，只含小写字母、数字、_、-，最长 "
                                "48（显示名放 name）")
                     .arg(id);
        return std::nullopt;
    }
    const QString folder = m_root + QLatin1Char('/') + id;
    const QString file = folder + QLatin1Char('/') + QLatin1String(kInstructorFile);
    const fs::UnsafeComponent bad = unsafe(file);
    if (!bad.isSafe()) {
        *error = unsafeText(bad);
        return std::nullopt;
    }
    const std::optional<Instructor> existing = instructor(id);
    *created = !existing.has_value();
    // Starting from the existing record keeps each field that this call does not change,
    // created_at among them.
    Instructor record = existing.value_or(Instructor());
    record.id = id;

    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) {
        if (codePointCount(trimmed) > 40) {
            *error = QStringLiteral("name 最多 40 字");
            return std::nullopt;
        }
        record.name = trimmed;
    } else if (!existing) {
        *error = QStringLiteral("新建讲师要给 name（显示名，如「青山客」）");
        return std::nullopt;
    }

    if (defaultStyle) {
        if (defaultStyle->trimmed().isEmpty()) {
            record.defaultStyle.clear();
        } else {
            QString canon;
            if (!canonicalize(*defaultStyle, &canon, error))
                return std::nullopt;
            // The slash is part of the prefix, so the id "ann" does not match "anna/daily".
            if (!canon.startsWith(id + QLatin1Char('/')) && !canon.startsWith(builtinId() + QLatin1Char('/'))) {
                *error
                    = QStringLiteral("讲师的默认风格只能是他自己的风格或 builtin/…（「%1」属于别的讲师）").arg(canon);
                return std::nullopt;
            }
            // This holds only for the moment of setting: the style can go back to draft later,
            // which is why tryCandidate tests the status again.
            const std::optional<QJsonObject> profile = loadUsableStyle(canon, nullptr, error);
            if (!profile)
                return std::nullopt;
            if (metaText(*profile, "status") != QLatin1String("active")) {
                *error = QStringLiteral("style_is_draft — %1 还是草稿，不能设为讲师默认。确认可用后 "
                                        "style_save(status=\"active\") 再设")
                             .arg(canon);
                return std::nullopt;
            }
            // Stored in full form, so a bare id that is unique now still resolves once another
            // instructor has a style with the same id.
            record.defaultStyle = canon;
        }
    }

    const QString now = nowIso();
    if (record.createdAt.isEmpty())
        record.createdAt = now;
    record.updatedAt = now;
    // The folder is made only after the checks have passed, so a refused call leaves no empty
    // folder behind.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("建不了目录 %1").arg(QDir::toNativeSeparators(folder));
        return std::nullopt;
    }
    const QJsonObject json {
        { "schema_version", 1 },
        { "id", record.id },
        { "name", record.name },
        { "default_style", record.defaultStyle },
        { "created_at", record.createdAt },
        { "updated_at", record.updatedAt },
    };
    if (!writeJsonAtomic(file, json, error))
        return std::nullopt;
    return record;
}

} // namespace orvanta::services::style
