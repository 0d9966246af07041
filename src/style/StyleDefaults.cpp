// The trash, restore and the defaults file of StyleStore.

#include "style/StyleStore.h"
#include "style/StyleStoreInternal.h"
#include "tutorial/JsonFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvanta::services::style
{

using namespace detail;
using tutorial::nowIso;
using tutorial::writeJsonAtomic;

namespace
{

QString draftText(const QString& canonical)
{
    return QStringLiteral("style_is_draft — %1 还是草稿，不能设为默认。确认可用后 style_save(status=\"active\") 再设")
        .arg(canonical);
}

// A missing "meta" or "status" reads as an empty string and so counts as not active.
bool isActive(const QJsonObject& profile)
{
    return profile.value(QLatin1String("meta")).toObject().value(QLatin1String("status")).toString()
        == QLatin1String("active");
}

bool exists(const QString& path)
{
    // QFileInfo::exists follows links and is false for one whose target is gone; the second test
    // makes such a link count as taken too.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

// Falls back to an empty object when the file cannot be used, so callers need no error path.
QJsonObject StyleStore::defaults() const
{
    const QString path = m_root + QStringLiteral("/defaults.json");
    QJsonObject out;
    if (unsafe(path).isSafe())
        out = readObject(path).value_or(QJsonObject());
    // Guarantees an object under this key, whatever the file held.
    if (!out.value(QLatin1String("client_bindings")).isObject())
        out.insert(QStringLiteral("client_bindings"), QJsonObject());
    return out;
}

// Replaces the whole file, so callers start from defaults() and change single keys to keep the
// rest. `error` must not be null.
bool StyleStore::writeDefaults(const QJsonObject& object, QString* error) const
{
    const QString path = m_root + QStringLiteral("/defaults.json");
    // Checked before mkpath, so that no folder is created along a rejected path.
    const fs::UnsafeComponent bad = unsafe(path);
    if (!bad.isSafe()) {
        *error = unsafeText(bad);
        return false;
    }
    if (!QDir().mkpath(m_root)) {
        *error = QStringLiteral("建不了目录 %1").arg(QDir::toNativeSeparators(m_root));
        return false;
    }
    QJsonObject copy = object;
    // Set here, so the version is written whatever the caller passed.
    copy.insert(QStringLiteral("schema_version"), 1);
    return writeJsonAtomic(path, copy, error);
}

// Moves a style to the trash in a fixed order: keep an older trashed copy under another name,
// write the new one, delete the live file, then clear every default that points to the style. Only
// `archivedAs` may be null; `cleared` receives "global", "client:…" and "instructor:…" entries.
bool StyleStore::trashStyle(const QString& ref, const QString& by, QString* canonical, QStringList* cleared,
    QString* error, QString* archivedAs)
{
    if (!canonicalize(ref, canonical, error))
        return false;
    // The slash is part of the comparison, so an instructor whose id merely begins with the
    // built-in one is not matched.
    if (canonical->startsWith(QLatin1String(kBuiltinInstructor) + QLatin1Char('/'))) {
        *error = QStringLiteral("内置风格不能删除");
        return false;
    }
    const int slash = canonical->indexOf(QLatin1Char('/'));
    const QString owner = canonical->left(slash);
    const QString style = canonical->mid(slash + 1);
    const QString live = stylePath(owner, style);
    const QString trash = trashPath(owner, style);
    // Both paths are checked before anything on disk changes.
    for (const QString& path : { live, trash }) {
        const fs::UnsafeComponent bad = unsafe(path);
        if (!bad.isSafe()) {
            *error = unsafeText(bad);
            return false;
        }
    }
    std::optional<QJsonObject> object = readObject(live, error);
    if (!object)
        return false;
    // "at" later names the archive file if this copy has to make way for a newer one; restoreStyle
    // removes the whole mark.
    object->insert(QStringLiteral("trashed"), QJsonObject { { "at", nowIso() }, { "by", by } });

    const QString trashFolder = QFileInfo(trash).absolutePath();
    if (!QDir().mkpath(trashFolder)) {
        *error = QStringLiteral("建不了回收区 %1").arg(QDir::toNativeSeparators(trashFolder));
        return false;
    }
    // The trash has one plain place per style. A copy from an earlier deletion is renamed first,
    // as the write below would replace it.
    if (exists(trash)) {
        const QJsonObject older = readObject(trash).value_or(QJsonObject());
        QDateTime at = QDateTime::fromString(
            older.value(QLatin1String("trashed")).toObject().value(QLatin1String("at")).toString(), Qt::ISODateWithMs);
        // Without a readable "at" mark the file's own modification time names the archive.
        if (!at.isValid())
            at = QFileInfo(trash).lastModified();
        const QString stamp = at.toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
        QString candidate = trashArchivePath(owner, style, stamp);
        // Tries the plain stamp, then "-2", "-3" and so on until a name is free, so no earlier
        // archive is overwritten.
        for (int n = 2; exists(candidate); ++n)
            candidate = trashArchivePath(owner, style, stamp + QStringLiteral("-%1").arg(n));
        if (!QFile::rename(trash, candidate)) {
            *error = QStringLiteral("回收区里已有 %1 的旧版，改名保留失败（可能被占用），没有改动").arg(*canonical);
            return false;
        }
        if (archivedAs)
            *archivedAs = QFileInfo(candidate).fileName();
    }
    // The trash copy is complete before the live file goes, so a failure in between never loses
    // the style.
    if (!writeJsonAtomic(trash, *object, error))
        return false;
    if (!QFile::remove(live)) {
        // Takes the new copy back, so that the style is not both live and in the trash.
        QFile::remove(trash);
        *error = QStringLiteral("删不掉 %1（可能被占用），没有改动").arg(QDir::toNativeSeparators(live));
        return false;
    }

    // From here on the style is in the trash; what remains is removing references to it.
    QJsonObject d = defaults();
    bool changed = false;
    if (d.value(QLatin1String("default_style")).toString() == *canonical) {
        d.insert(QStringLiteral("default_style"), QString());
        cleared->append(QStringLiteral("global"));
        changed = true;
    }
    QJsonObject bindings = d.value(QLatin1String("client_bindings")).toObject();
    // keys() returns its own list, so removing entries inside the loop does not disturb it.
    for (const QString& client : bindings.keys()) { // QJsonObject keys come in ascending order
        if (bindings.value(client).toString() == *canonical) {
            bindings.remove(client);
            cleared->append(QStringLiteral("client:%1").arg(client));
            changed = true;
        }
    }
    // Writes only after a change, so trashing a style nobody refers to leaves the defaults file
    // alone.
    if (changed) {
        d.insert(QStringLiteral("client_bindings"), bindings);
        if (!writeDefaults(d, error))
            return false;
    }
    // An instructor's own default is kept apart from the defaults file and needs its own pass.
    for (const Instructor& each : instructors()) {
        if (each.builtin || each.defaultStyle != *canonical)
            continue;
        bool created = false;
        if (!saveInstructor(each.id, QString(), QString(), &created, error))
            return false;
        cleared->append(QStringLiteral("instructor:%1").arg(each.id));
    }
    return true;
}

// Brings a style back from its plain trash place; archived older copies are not considered.
// Defaults and bindings cleared by trashStyle are not set again.
bool StyleStore::restoreStyle(const QString& ref, QString* canonical, QString* error)
{
    QString owner;
    QString style;
    if (!splitRef(ref, &owner, &style)) {
        *error = QStringLiteral("风格引用「%1」格式不对：写成「讲师id/风格id」").arg(ref);
        return false;
    }
    // A style id without an instructor is accepted if exactly one instructor has it in the trash.
    // None or several is an error, and the latter lists the candidates.
    if (owner.isEmpty()) {
        QStringList found;
        for (const Instructor& each : instructors()) {
            if (!each.builtin && QFileInfo(trashPath(each.id, style)).isFile())
                found.append(each.id);
        }
        if (found.isEmpty()) {
            *error = QStringLiteral("回收区里没有风格「%1」。style_list(include_trash=true) 看回收区").arg(style);
            return false;
        }
        if (found.size() > 1) {
            *error = QStringLiteral("回收区里多个讲师都有「%1」，请写全：%2/%1")
                         .arg(style, found.join(QStringLiteral("、")));
            return false;
        }
        owner = found.first();
    }
    *canonical = owner + QLatin1Char('/') + style;
    const QString live = stylePath(owner, style);
    const QString trash = trashPath(owner, style);
    for (const QString& path : { live, trash }) {
        const fs::UnsafeComponent bad = unsafe(path);
        if (!bad.isSafe()) {
            *error = unsafeText(bad);
            return false;
        }
    }
    if (!QFileInfo(trash).isFile()) {
        *error = QStringLiteral("回收区里没有 %1").arg(*canonical);
        return false;
    }
    // A live style is never overwritten, even when only a broken link holds its place.
    if (exists(live)) {
        *error = QStringLiteral("%1 已经有同名风格（删除后又新建过）。先把现有的删掉或换个 id 再还原").arg(*canonical);
        return false;
    }
    std::optional<QJsonObject> object = readObject(trash, error);
    if (!object)
        return false;
    object->remove(QStringLiteral("trashed"));
    // Written before the trash copy is removed, so a failed write leaves that copy to try again.
    if (!writeJsonAtomic(live, *object, error))
        return false;
    // The style is live by now, so a failed removal is not an error; trashStyle would archive the
    // leftover copy the next time.
    QFile::remove(trash);
    return true;
}

// Sets the default instructor and style together. All checks come before the file is read for the
// change, so a refused call alters nothing.
bool StyleStore::setGlobalDefault(const QString& instructorId, const QString& ref, QString* error)
{
    QString canon;
    if (!canonicalize(ref, &canon, error))
        return false;
    const QString styleInstructor = canon.left(canon.indexOf(QLatin1Char('/')));
    const bool builtinStyle = styleInstructor == QLatin1String(kBuiltinInstructor);
    QString instr = instructorId.trimmed();
    // Without a given instructor, a built-in style keeps the current default instructor, which may
    // be empty, while any other style brings its owner.
    if (instr.isEmpty())
        instr = builtinStyle ? defaults().value(QLatin1String("default_instructor")).toString() : styleInstructor;
    if (!instr.isEmpty()) {
        // The built-in instructor can supply the style but cannot be the default instructor.
        if (instr == QLatin1String(kBuiltinInstructor) || !instructor(instr)) {
            *error = QStringLiteral("讲师 %1 不存在。调 instructor_list 看现有讲师").arg(instr);
            return false;
        }
        // An instructor pairs with an own style or a built-in one: "a" with "b/x" is refused.
        if (instr != styleInstructor && !builtinStyle) {
            *error = QStringLiteral("风格 %1 不属于讲师 %2").arg(canon, instr);
            return false;
        }
    }
    const std::optional<QJsonObject> profile = loadUsableStyle(canon, nullptr, error);
    if (!profile)
        return false;
    if (!isActive(*profile)) {
        *error = draftText(canon);
        return false;
    }
    QJsonObject d = defaults();
    d.insert(QStringLiteral("default_instructor"), instr);
    d.insert(QStringLiteral("default_style"), canon);
    return writeDefaults(d, error);
}

// Clears the style only; the default instructor and the client bindings stay.
bool StyleStore::clearGlobalDefault(QString* error)
{
    QJsonObject d = defaults();
    d.insert(QStringLiteral("default_style"), QString());
    return writeDefaults(d, error);
}

// Binds one client to a style under the same rules as the global default: it must load and be
// active. A blank `ref` removes the binding, and does nothing harmful when there was none.
bool StyleStore::setClientBinding(const QString& clientName, const QString& ref, QString* error)
{
    QJsonObject d = defaults();
    QJsonObject bindings = d.value(QLatin1String("client_bindings")).toObject();
    if (ref.trimmed().isEmpty()) {
        bindings.remove(clientName);
    } else {
        QString canon;
        if (!canonicalize(ref, &canon, error))
            return false;
        const std::optional<QJsonObject> profile = loadUsableStyle(canon, nullptr, error);
        if (!profile)
            return false;
        if (!isActive(*profile)) {
            *error = draftText(canon);
            return false;
        }
        bindings.insert(clientName, canon);
    }
    // `bindings` is a copy, so it has to be put back before writing.
    d.insert(QStringLiteral("client_bindings"), bindings);
    return writeDefaults(d, error);
}

// Sets up a first instructor and the defaults file. An existing defaults file, even a broken link
// in its place, or more than one listed instructor means there is nothing to do, which counts as
// success.
bool StyleStore::ensureBootstrap(QString* error)
{
    if (exists(m_root + QStringLiteral("/defaults.json")))
        return true;
    if (instructors().size() > 1)
        return true;
    bool created = false;
    // Saved first, so the defaults file never names an instructor that could not be created. The
    // neutral style goes to the instructor, while the global "default_style" below starts empty.
    if (!saveInstructor(QLatin1String(kDefaultInstructorId), QString::fromUtf8(kDefaultInstructorName),
            QString::fromLatin1(kNeutralStyleRef), &created, error))
        return false;
    return writeDefaults(
        QJsonObject {
            { "schema_version", 1 },
            { "default_instructor", QLatin1String(kDefaultInstructorId) },
            { "default_style", QString() },
            { "client_bindings", QJsonObject() },
        },
        error);
}

} // namespace orvanta::services::style
