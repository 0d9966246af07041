#pragma once

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/AnnotationOverlay.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QPushButton>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

// The main window as the recording tests use it: placed, with its warning boxes silenced, and a
// recording started from the home page. GUI thread only.
namespace orvanta::test {

// The settings every such test starts from, all in `dir`: a fresh config and database,
// development mode, recordings in dir/recordings, no countdown. False when the database can't
// be made.
inline bool prepareHomeRecording(const QTemporaryDir& dir)
{
    auto& config = Singleton<ConfigManager>::instance();
    config.load(dir.filePath(QStringLiteral("config.ini")));
    qputenv("ORVANTA_DEV", "1");
    if (!openFreshDatabase(dir, QStringLiteral("db.db")))
        return false;
    config.setValue(QStringLiteral("storage/outputDir"), dir.filePath(QStringLiteral("recordings")));
    config.setValue(services::prefkeys::kCountdownSeconds, 0);
    return true;
}

// Places `window` at `geometry`, silences its warning boxes, shows it and waits until it is
// exposed; false if it never is.
inline bool showMainWindow(MainWindow& window, const QRect& geometry, int timeoutMs)
{
    window.showWarning = [](const QString&, const QString&) {};
    window.resize(geometry.size());
    window.move(geometry.topLeft());
    window.show();
    return QTest::qWaitForWindowExposed(&window, timeoutMs);
}

// Clicks the home page's start button; true once the recorder records.
inline bool startFromHome(MainWindow& window, int timeoutMs)
{
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("homeStartButton")), Qt::LeftButton);
    return QTest::qWaitFor([&window] { return window.recordingFacade()->state() == services::RecordingState::Recording; }, timeoutMs);
}

// Asks the control bar for the annotation canvas, as its annotate button does, and waits until
// the canvas is exposed; null if there is no bar or the canvas never comes.
inline AnnotationOverlay* openCanvasFromBar(int timeoutMs)
{
    auto* bar = qobject_cast<RecordingControlOverlay*>(visibleTopLevel("recordingControlOverlay"));
    if (!bar)
        return nullptr;
    emit bar->annotateRequested();
    AnnotationOverlay* canvas = nullptr;
    const bool shown = QTest::qWaitFor(
        [&canvas] { return (canvas = qobject_cast<AnnotationOverlay*>(visibleTopLevel("annotationOverlay"))) != nullptr; },
        timeoutMs);
    return shown && QTest::qWaitForWindowExposed(canvas, timeoutMs) ? canvas : nullptr;
}

} // namespace orvanta::test
