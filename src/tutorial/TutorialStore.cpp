/*
 * Keeps each tutorial in a folder named after its id, with tutorial.json as the main file. create
 * picks a free id, makes the folders and writes the first files; load and list read through
 * tutorialFromJson, and save writes what toJson returns. An id is validated before it is used to
 * reach the disk, and load, list and save refuse links. No method takes a lock, so a load, change
 * and save belong together in one ordered job.
 */
#include "tutorial/TutorialStore.h"

#include "fs/SafeRemove.h"
#include "tutorial/JsonFile.h"
#include "tutorial/PathFacts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace orvanta::services::tutorial
{

namespace
{

constexpr int kIdAttempts = 20;
const char* const kSubFolders[] = { "assets", "voice", "takes", "build" };

} // namespace

TutorialStore::TutorialStore(QString root)
    : m_root(std::move(root))
{
}

QString TutorialStore::dirFor(const QString& id) const
{
    return m_root + QLatin1Char('/') + id;
}

QString TutorialStore::libraryRoot() const
{
    // The parent of the tutorials folder: "/data/lib/tutorials" gives "/data/lib". cleanPath
    // matters because path() on a name with a trailing slash would return the folder itself.
    return QFileInfo(QDir::cleanPath(QDir::current().absoluteFilePath(m_root))).path();
}

bool TutorialStore::isValidId(const QString& id)
{
    // The allowed characters include no separator or dot, so a valid id is always a single folder
    // name below the root.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("tut_[A-Za-z0-9_]{1,64}")));
    return re.match(id).hasMatch();
}

void TutorialStore::setIdCandidateSource(std::function<QString()> source)
{
    m_idCandidate = std::move(source);
}

QString TutorialStore::newIdCandidate() const
{
    if (m_idCandidate)
        return m_idCandidate();
    const quint32 random = QRandomGenerator::global()->generate();
    // The upper 16 random bits become four hex digits, padded with zeros: 0x00AB1234 gives "00ab".
    // They tell apart ids made within the same second.
    return QStringLiteral("tut_%1_%2")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")))
        .arg(random >> 16, 4, 16, QLatin1Char('0'));
}

std::optional<Tutorial> TutorialStore::create(const CreateParams& params, QString* message) const
{
    auto fail = [message](const QString& text) -> std::optional<Tutorial> {
        if (message)
            *message = text;
        return std::nullopt;
    };

    QString id;
    // An invalid candidate and a taken one both use up an attempt, so a candidate source that
    // keeps repeating itself ends in the error below, not in an endless loop.
    for (int attempt = 0; attempt < kIdAttempts && id.isEmpty(); ++attempt) {
        const QString candidate = newIdCandidate();
        if (isValidId(candidate) && !somethingAt(dirFor(candidate)))
            id = candidate;
    }
    if (id.isEmpty())
        return fail(QStringLiteral("分配教程 id 失败"));

    const QString dir = dirFor(id);
    // mkpath also creates missing parents, so the tutorial folder itself appears with the first
    // subfolder.
    for (const char* sub : kSubFolders) {
        if (!QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub)))
            return fail(QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(dir)));
    }

    Tutorial t;
    t.schemaVersion = kTutorialSchemaVersion;
    t.id = id;
    t.title = params.title;
    t.audience = params.audience;
    t.voice = params.voice;
    t.createdBy = params.createdBy;
    t.createdAt = nowIso();
    // toJson lets known keys win, so a "title" in here would be replaced by params.title.
    t.extra = params.extra;
    int n = 0;
    for (const CreateStepInput& in : params.steps) {
        TutorialStep s;
        // Numbering starts at 1 and follows input order. Status and voice keep their defaults:
        // NeedsVoice and no voice.
        s.id = QStringLiteral("s%1").arg(++n);
        s.title = in.title;
        s.narration = in.narration;
        s.actionHint = in.actionHint;
        s.assets = in.assets;
        s.expectedView = in.expectedView;
        t.steps.append(s);
    }

    const QJsonObject sources { { QStringLiteral("schema_version"), 1 }, { QStringLiteral("assets"), QJsonArray() } };
    QString writeError;
    // tutorial.json is written last: until it exists, load answers NotFound and list does not
    // count the folder, so a failure here leaves no half-made tutorial in the list.
    if (!writeJsonAtomic(dir + QStringLiteral("/assets/sources.json"), sources, &writeError))
        return fail(writeError);
    if (!save(t, &writeError))
        return fail(writeError);
    return t;
}

std::optional<Tutorial> TutorialStore::load(const QString& id, LoadError* error, QString* message) const
{
    auto fail = [&](LoadError e, const QString& text) -> std::optional<Tutorial> {
        if (error)
            *error = e;
        if (message)
            *message = text;
        return std::nullopt;
    };

    const QString file = dirFor(id) + QStringLiteral("/tutorial.json");
    if (!isValidId(id) || !QFileInfo::exists(file))
        return fail(LoadError::NotFound, QStringLiteral("没有 id=%1 的教程。先调 tutorial_list 拿准确的 id。").arg(id));

    if (QFileInfo(dirFor(id)).isSymLink() || QFileInfo(file).isSymLink()) {
        return fail(LoadError::Invalid,
            QStringLiteral("教程 %1 的目录或 tutorial.json 是链接，不读（不在作品库里的东西不当教程）").arg(id));
    }
    QString readError;
    const std::optional<QJsonObject> object = readJsonObject(file, &readError);
    if (!object)
        return fail(LoadError::Invalid, readError);
    std::optional<Tutorial> t = tutorialFromJson(*object, error, message);
    // save derives the folder from the id, so a copied folder that kept its inner id would be
    // written back over the tutorial it was copied from.
    if (t && t->id != id)
        t->id = id; // the folder name wins
    return t;
}

QList<Tutorial> TutorialStore::list(int* unreadable) const
{
    QList<Tutorial> out;
    int bad = 0;
    // Links are no tutorials: a linked folder or tutorial.json is skipped, not counted.
    const QStringList names
        = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QString& name : names) {
        // load reports a linked tutorial.json as Invalid, which would count as unreadable, so it
        // is filtered out before the call.
        if (!isValidId(name) || QFileInfo(dirFor(name) + QStringLiteral("/tutorial.json")).isSymLink())
            continue;
        LoadError error = LoadError::None;
        std::optional<Tutorial> t = load(name, &error);
        if (t)
            out.append(std::move(*t));
        else if (error != LoadError::NotFound)
            ++bad;
    }
    // Newest first. The stamps are compared as text, which follows time only while they share one
    // format; empty ones sort last.
    std::sort(out.begin(), out.end(), [](const Tutorial& a, const Tutorial& b) { return a.updatedAt > b.updatedAt; });
    if (unreadable)
        *unreadable = bad;
    return out;
}

bool TutorialStore::save(Tutorial& tutorial, QString* message) const
{
    if (tutorial.schemaVersion > kTutorialSchemaVersion) {
        if (message)
            *message = QStringLiteral("教程 schema 比本版本新，拒绝写回（会丢字段）");
        return false;
    }
    if (!isValidId(tutorial.id)) {
        if (message)
            *message = QStringLiteral("非法教程 id：%1").arg(tutorial.id);
        return false;
    }
    const QString unsafe = fs::firstUnsafeComponent(libraryRoot(), dirFor(tutorial.id));
    if (!unsafe.isEmpty()) {
        if (message)
            *message = QStringLiteral("unsafe_path — %1 是链接或不在作品库内，没有写入").arg(QDir::toNativeSeparators(unsafe));
        return false;
    }
    // Set after the checks, so a refused save leaves the caller's tutorial unchanged; if the write
    // itself fails, the new stamp stays in the object.
    tutorial.updatedAt = nowIso();
    return writeJsonAtomic(dirFor(tutorial.id) + QStringLiteral("/tutorial.json"), tutorial.toJson(), message);
}

QJsonArray TutorialStore::loadSources(const QString& id) const
{
    if (!isValidId(id))
        return {};
    // An invalid id, an unreadable file and a missing "assets" all give an empty array, so callers
    // cannot tell them from a tutorial without sources.
    const std::optional<QJsonObject> object = readJsonObject(dirFor(id) + QStringLiteral("/assets/sources.json"));
    return object ? object->value(QLatin1String("assets")).toArray() : QJsonArray();
}

} // namespace orvanta::services::tutorial
