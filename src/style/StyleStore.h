#pragma once

#include "fs/SafeRemove.h"
#include "style/StyleProfile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The narration styles of instructors, kept as JSON files in the styles folder:
//   {root}/defaults.json                        global default instructor and style, client bindings
//   {root}/{instructor}/instructor.json         one instructor; the folder name is its id
//   {root}/{instructor}/{style}.json            one style profile
//   {root}/{instructor}/.trash/{style}.json     the latest trashed copy of a style
//   {root}/{instructor}/.trash/{style}.{stamp}.json   an older trashed copy kept aside
// Every file is written whole through an atomic save. Every path is checked before it is read
// or written: a path that leaves the data folder (the folder holding the styles folder) or
// passes a symbolic link is refused with the "unsafe_path" text.
namespace orvanta::services::style
{

inline constexpr char kDefaultInstructorId[] = "qingshanke";
inline constexpr char kDefaultInstructorName[] = "青山客";

struct Instructor {
    QString id;
    QString name;
    QString defaultStyle; // canonical reference; empty when none
    QString createdAt; // empty for the built-in instructor
    QString updatedAt;
    bool builtin = false;

    // {"instructor_id", "name", "default_style" (null when empty), then "builtin": true or
    // "created_at" and "updated_at"}.
    QJsonObject toJson() const;
};

// One row of StyleStore::styles().
struct StyleSummary {
    QString ref;
    QString styleId;
    QString instructor;
    QString name;
    QString status; // "draft" when the profile has none
    QString updated;
    bool builtin = false;
    int bytes = 0;
    int sourceCount = 0;
};

// Which rule produced a resolution.
enum class ResolveSource { Explicit = 0, InstructorDefault = 1, ClientBinding = 2, GlobalDefault = 3, Builtin = 4 };

// The style that governs a piece of work, and how it was found.
struct Resolution {
    QString styleId; // canonical reference
    ResolveSource source = ResolveSource::Builtin;
    QJsonObject profile;
    QString instructorId;
    QString instructorName; // empty when no such instructor exists
    QStringList warnings; // skipped or doubtful candidates, in the order they arose
    std::optional<ResolveSource> via; // InstructorDefault: a global default reached through the
                                      // global default instructor's own default

    QJsonObject toJson(bool withProfile) const;
};

// "explicit", "instructor_default", "client_binding", "global_default"; anything else "builtin".
QString resolveSourceKey(ResolveSource source);
// The Chinese label of where a resolution came from.
QString resolveSourceLabel(const Resolution& resolution);

// A value class over the styles folder: it holds the cleaned root only and reads the files anew
// on every call, synchronously on the caller's thread (the GUI thread). Failures are values: an
// empty optional or false, with the reason in `error`.
class StyleStore
{
public:
    explicit StyleStore(const QString& root);

    QString root() const { return m_root; }

    // Unchecked path builders.
    QString stylePath(const QString& instructor, const QString& style) const;
    QString trashPath(const QString& instructor, const QString& style) const;
    QString trashArchivePath(const QString& instructor, const QString& style, const QString& stamp) const;

    // Safe when `path` may be used; otherwise the offending component and why.
    fs::UnsafeComponent unsafe(const QString& path) const;

    bool styleExists(const QString& instructor, const QString& style) const;
    bool canonicalize(const QString& ref, QString* canonical, QString* error) const;

    std::optional<Instructor> instructor(const QString& id) const;
    // Own instructors by folder name, the built-in one last.
    QList<Instructor> instructors() const;
    // With `includeTrash` and a `trash` array, the trashed copies of own instructors are
    // appended to it.
    QList<StyleSummary> styles(const QString& instructorFilter, bool includeTrash, QJsonArray* trash) const;
    std::optional<QJsonObject> loadStyle(const QString& ref, QString* canonical, QString* error) const;
    // loadStyle, then validateProfile on the loaded copy: what resolution and the defaults use,
    // so that a hand-edited file is skipped like a damaged one instead of reaching a tutorial.
    std::optional<QJsonObject> loadUsableStyle(const QString& ref, QString* canonical, QString* error) const;

    // Validates and stores a profile in the place its "meta" names; keeps "created",
    // "created_by", "updated" and "status" up to date.
    std::optional<QJsonObject> saveStyle(
        QJsonObject profile, const QString& status, const QString& createdBy, bool* created, QString* error);
    // An empty `name` keeps the existing one. `defaultStyle`: absent leaves it, empty clears it.
    std::optional<Instructor> saveInstructor(const QString& id, const QString& name,
        const std::optional<QString>& defaultStyle, bool* created, QString* error);

    // Moves a style into its instructor's trash and clears every default pointing at it.
    bool trashStyle(const QString& ref, const QString& by, QString* canonical, QStringList* cleared, QString* error,
        QString* archivedAs = nullptr);
    bool restoreStyle(const QString& ref, QString* canonical, QString* error);

    // The defaults file's content ("client_bindings" always an object); empty when missing or bad.
    QJsonObject defaults() const;
    bool writeDefaults(const QJsonObject& object, QString* error) const;
    bool setGlobalDefault(const QString& instructorId, const QString& ref, QString* error);
    bool clearGlobalDefault(QString* error);
    // An empty reference removes the client's binding.
    bool setClientBinding(const QString& clientName, const QString& ref, QString* error);
    // On first use of an empty folder: the default instructor and the defaults file.
    bool ensureBootstrap(QString* error);

    // The effective style for an explicit reference, a named instructor or, with neither, the
    // client's binding and the global defaults. Empty only for an explicit style that cannot be
    // loaded and for a named instructor that does not exist.
    std::optional<Resolution> resolve(
        const QString& styleRef, const QString& instructorId, const QString& clientName, QString* error) const;

private:
    bool tryCandidate(Resolution& resolution, const QString& ref, ResolveSource source, const QString& hint) const;

    QString m_root;
};

// "unsafe_path — <path> <why>，已拒绝，什么都没动", why in the data folder's words ("是符号链接",
// "不在数据目录内", ...).
QString unsafeText(const fs::UnsafeComponent& unsafe);

} // namespace orvanta::services::style
