#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace orvanta::services::tutorial
{

// The one order in which a tutorial's files are read and written. Jobs queued for one tutorial
// run on the global thread pool one after another, in the order they were queued, so a load, a
// change and a save inside one job never interleave with another job's; jobs of different
// tutorials run side by side. What a job returns runs on the GUI thread from its event loop, in
// the order the jobs ran, unless `context` (a GUI-thread object) has gone by then; once the
// application is going, nothing is queued (fs::runOnPoolInOrder). Any thread may queue; a
// job must not wait for another job of its tutorial.
//
// Every code path that writes "tutorial.json" (or the files beside it that it names) from the GUI
// thread's side goes through here: the MCP tools, step takes, compose and the review notes.
void runInTutorialOrder(QObject* context, const QString& tutorialId, std::function<std::function<void()>()> job);

} // namespace orvanta::services::tutorial
