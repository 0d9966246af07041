/*
 * Builds the replies of the two read calls from what the store loads, writing nothing. A get turns
 * one tutorial into full JSON, step by step through stepJson, while a list reduces each tutorial
 * to counts and can add what lies in the trash. Both take the store and the arguments by reference
 * and touch no shared state, which lets them run on a pool thread outside the tutorial's order.
 */
#include "tutorial/tools/TutorialToolKit.h"

#include "tutorial/JsonFile.h"

#include <QDir>

namespace orvanta::mcp::tutorialtools
{

ToolReply tutorialGet(const TutorialStore& store, const QJsonObject& args)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    LoadError error = LoadError::None;
    QString message;
    const std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial) {
        // Only NotFound is looked up in the trash, so a tutorial.json that exists but can't be
        // read keeps its own error. The trash answer is still a notfound, but names the call that
        // brings the tutorial back.
        if (error == LoadError::NotFound && inTrash(store, id))
            return notFound(
                QStringLiteral("教程 %1 在回收站里。要继续用就先 tutorial_restore(tutorial_id=%1)").arg(id));
        return loadFailure(error, message);
    }
    QJsonArray steps;
    for (const TutorialStep& step : tutorial->steps)
        steps.append(stepJson(store, *tutorial, step));
    // Inserting an undefined value into a QJsonObject drops the key, so a tutorial without a style
    // is given an explicit null below and "style" stays in the reply.
    const QJsonValue style = tutorial->extra.value(QLatin1String("style"));
    return ToolReply::success({
        { QStringLiteral("tutorial_id"), tutorial->id },
        { QStringLiteral("schema_version"), tutorial->schemaVersion },
        { QStringLiteral("title"), tutorial->title },
        { QStringLiteral("audience"), tutorial->audience },
        { QStringLiteral("voice"),
            QJsonObject { { QStringLiteral("voice_id"), tutorial->voice.voiceId },
                { QStringLiteral("speed"), tutorial->voice.speed },
                { QStringLiteral("pitch"), tutorial->voice.pitch } } },
        { QStringLiteral("steps"), steps },
        { QStringLiteral("assets"), store.loadSources(tutorial->id) },
        { QStringLiteral("style"), style.isUndefined() ? QJsonValue(QJsonValue::Null) : style },
        { QStringLiteral("created_by"), tutorial->createdBy },
        { QStringLiteral("created_at"), tutorial->createdAt },
        { QStringLiteral("updated_at"), tutorial->updatedAt },
        { QStringLiteral("dir"), QDir::toNativeSeparators(store.dirFor(tutorial->id)) },
    });
}

ToolReply tutorialList(const TutorialStore& store, const QJsonObject& args)
{
    int skipped = 0;
    const QList<Tutorial> tutorials = store.list(&skipped);
    QJsonArray summaries;
    for (const Tutorial& tutorial : tutorials) {
        // The two counts are independent. With three steps, one voiced and recorded, one voiced
        // but in NeedsRetake and one without voice, the entry says steps 3, voiced 2, recorded 1.
        int voiced = 0;
        int recorded = 0;
        for (const TutorialStep& step : tutorial.steps) {
            voiced += step.voice ? 1 : 0;
            recorded += step.status == StepStatus::Recorded ? 1 : 0;
        }
        summaries.append(QJsonObject {
            { QStringLiteral("tutorial_id"), tutorial.id },
            { QStringLiteral("title"), tutorial.title },
            { QStringLiteral("audience"), tutorial.audience },
            { QStringLiteral("steps"), qint64(tutorial.steps.size()) },
            { QStringLiteral("voiced"), voiced },
            { QStringLiteral("recorded"), recorded },
            { QStringLiteral("created_by"), tutorial.createdBy },
            { QStringLiteral("updated_at"), tutorial.updatedAt },
            { QStringLiteral("dir"), QDir::toNativeSeparators(store.dirFor(tutorial.id)) },
        });
    }
    QJsonObject reply { { QStringLiteral("tutorials"), summaries },
        { QStringLiteral("total"), qint64(summaries.size()) } };
    // "total" counts the listed tutorials only; those the store skipped are reported apart, and
    // the key is absent when there are none.
    if (skipped > 0)
        reply.insert(QStringLiteral("skipped_unreadable"), skipped);

    if (args.value(QLatin1String("include_trash")).toBool(false)) {
        QJsonArray trash;
        const QString folder = trashDir(store.root());
        // Only folders are taken, which leaves out the .json records lying beside them.
        const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            if (!TutorialStore::isValidId(name))
                continue;
            // The folder makes the trash entry, the record merely describes it. A missing or
            // unreadable record gives an entry with the id alone.
            const QJsonObject meta
                = services::tutorial::readJsonObject(trashMetaPath(store, name)).value_or(QJsonObject());
            QJsonObject entry { { QStringLiteral("tutorial_id"), name } };
            // Keys are copied only when the record has them, so a client can tell an absent title
            // from an empty one.
            for (const char* key : { "title", "deleted_at", "deleted_by" }) {
                if (meta.contains(QLatin1String(key)))
                    entry.insert(QLatin1String(key), meta.value(QLatin1String(key)));
            }
            trash.append(entry);
        }
        reply.insert(QStringLiteral("trash"), trash);
    }
    return ToolReply::success(reply);
}

} // namespace orvanta::mcp::tutorialtools
