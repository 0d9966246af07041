/*
 * Fills the set of dependencies through which the tutorial tools reach the host. Most entries are
 * callbacks that read host state when a tool calls them, not when the set is built, so later
 * changes are seen. Those callbacks capture the host and must not run after it is destroyed.
 */
#include "mcp/host/McpHost.h"

#include "compose/ComposeService.h"
#include "database/Recording.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/tools/StepRecorder.h"
#include "speech/VolcTtsClient.h"
#include "tutorial/tools/TutorialTools.h"

#include <QFileInfo>

namespace orvanta::mcp
{

namespace
{

constexpr int kRelocateSearchRows = 5000;

// Points the library row of a composed video that moved at its new file. Paths are compared
// exactly: on this file system two names that differ in case are two files.
bool relocateWork(const QString& fromPath, const QString& toPath)
{
    // Both sides are made absolute, so a relative and an absolute spelling of one path match;
    // symbolic links are not resolved.
    const QString wanted = QFileInfo(fromPath).absoluteFilePath();
    QList<database::Recording> rows = database::Recording::fetchAllIncludingDeleted(kRelocateSearchRows);
    for (database::Recording& row : rows) {
        if (QFileInfo(row.filePath).absoluteFilePath() != wanted)
            continue;
        row.filePath = toPath;
        row.fileName = QFileInfo(toPath).fileName();
        // The first match ends the search, so false means either that no row matched or that
        // storing failed.
        return row.store();
    }
    return false;
}

} // namespace

TutorialToolDeps McpHost::tutorialToolDeps()
{
    if (!m_tts)
        m_tts = new services::tts::VolcTtsClient(this);
    TutorialToolDeps deps;
    deps.resolveStyle = styleResolver();
    deps.bus = bus;
    deps.tutorialsRoot = [this] { return recordingsPath() + QStringLiteral("/tutorials"); };
    deps.tts = m_tts;
    deps.capabilities = [this] { return settings->load(); };
    deps.relocateWork = &relocateWork;
    deps.dataDir = [this] { return m_dataDir; };
    // The recorder is looked up at each call; while there is none, the answer is false.
    deps.isStepRecording = [this](const QString& tutorialId, const QString& stepId) {
        return stepRecorder && stepRecorder->isStepRecording(tutorialId, stepId);
    };
    deps.isTutorialRecording
        = [this](const QString& tutorialId) { return stepRecorder && stepRecorder->isStepRecording(tutorialId, {}); };
    deps.isComposeBusy
        = [this](const QString& tutorialId) { return composeService && composeService->isBusy(tutorialId); };
    return deps;
}

} // namespace orvanta::mcp
