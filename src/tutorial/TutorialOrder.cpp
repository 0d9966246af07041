/*
 * Puts the job in an ordered pool queue under "tutorial/" plus the id, one key per tutorial.
 */
#include "tutorial/TutorialOrder.h"

#include "fs/PoolJob.h"

namespace orvanta::services::tutorial
{

void runInTutorialOrder(QObject* context, const QString& tutorialId, std::function<std::function<void()>()> job)
{
    fs::runOnPoolInOrder(context, QStringLiteral("tutorial/") + tutorialId, std::move(job));
}

} // namespace orvanta::services::tutorial
