#pragma once

#include "tutorial/TutorialModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvanta::services::tutorial
{

// Tutorial projects as folders under one root (the "tutorials" folder of the recordings
// folder), each named by its id and holding "tutorial.json", "assets/" with
// "assets/sources.json", "voice/", "takes/" and "build/". The only code that creates, reads,
// lists and writes "tutorial.json". A plain value holding the root; every call reads the disk
// afresh. GUI thread (no locks); failures come back as values with Chinese messages.
class TutorialStore
{
public:
    // Largest asset file: 512 MiB.
    static constexpr qint64 kMaxAssetBytes = 536870912;

    explicit TutorialStore(QString root);

    QString root() const { return m_root; }
    // root + "/" + id, unchecked: check ids from outside with isValidId first.
    QString dirFor(const QString& id) const;
    // Absolute path of the root's parent folder (the works library): the boundary of
    // link-safe paths.
    QString libraryRoot() const;
    // "tut_" followed by 1 to 64 letters, digits or "_".
    static bool isValidId(const QString& id);

    // Makes a new tutorial folder "tut_<yyyyMMdd_HHmmss>_<4 hex>" with its sub-folders and an
    // empty provenance list, and saves the tutorial. Steps get the ids s1, s2, ...
    std::optional<Tutorial> create(const CreateParams& params, QString* message = nullptr) const;
    // NotFound for an invalid id (nothing is read) or a folder without "tutorial.json"; Invalid
    // when the folder or its "tutorial.json" is a link. The folder name wins over the id inside
    // the file.
    std::optional<Tutorial> load(const QString& id, LoadError* error = nullptr, QString* message = nullptr) const;
    // Every readable tutorial, newest "updated_at" first; `unreadable` counts folders with a
    // "tutorial.json" that cannot be loaded. Linked folders and files are skipped.
    QList<Tutorial> list(int* unreadable = nullptr) const;
    // Stamps `updatedAt` in `tutorial` and writes the whole file. Refuses newer schemas, invalid
    // ids, a tutorial folder reached through a link and a file the reader would refuse as too
    // large, without writing.
    bool save(Tutorial& tutorial, QString* message = nullptr) const;
    // The "assets" array of "assets/sources.json"; empty when missing or unreadable.
    QJsonArray loadSources(const QString& id) const;

    // Copies a file into the tutorial's assets folder and records its provenance; the entry
    // that describes the asset now. Same content from the same source is stored once; another
    // file of a taken name gets "_2", "_3", ... With `input.replace` the file of the same name
    // is replaced in place. Paths through links are refused (TutorialAssets.cpp).
    std::optional<QJsonObject> addAsset(
        const QString& id, const AssetInput& input, QString* message = nullptr, bool* replaced = nullptr) const;
    // Removes "assets/<name>" and its provenance entries.
    bool removeAsset(
        const QString& id, const QString& asset, bool* fileRemoved = nullptr, QString* message = nullptr) const;

    // The absolute path of a take's "path" (relative to the tutorial folder), or an empty
    // string with `message` set when it does not name a file directly inside the tutorial's
    // "takes" folder or passes through a link. Take paths come from tutorial.json, which a
    // person may have edited: build no path from them any other way.
    QString takeFilePath(const QString& id, const QString& relativePath, QString* message = nullptr) const;
    // Deletes the take files at the given "path" values (as addTake returns them), each only
    // when takeFilePath accepts it; a missing file counts as gone, an empty path is skipped. Returns the messages of
    // the files that were refused or could not be deleted.
    QStringList removeTakeFiles(const QString& id, const QStringList& relativePaths) const;

    // Replaces the source of new id candidates (tests use it to make every candidate taken).
    void setIdCandidateSource(std::function<QString()> source);

private:
    QString newIdCandidate() const;

    QString m_root;
    std::function<QString()> m_idCandidate;
};

} // namespace orvanta::services::tutorial
