// The recording control bar and the countdown for page-shots: the bar recording, paused, with a
// toast, in AI mode and taken over; the countdown at 3 on a 720p screen and at 1 on a 600 px one.
// The HUD keeps its dark look in both themes; the page's canvas shows through its margins.
#include "PageShots.h"

#include "ui/overlays/CountdownOverlay.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QTimer>

namespace orvanta::pageshots::overlayshots {
namespace {

    using services::RecordingState;

    // The bar as a child of a stage as large as itself, so that the page lays out the stage and
    // the bar keeps its own place in it.
    QWidget* controlBar(const std::function<void(RecordingControlOverlay*)>& setUp)
    {
        auto* stage = new QWidget;
        stage->setObjectName(QStringLiteral("controlBarStage"));
        auto* bar = new RecordingControlOverlay(stage);
        bar->setWindowFlags(Qt::Widget);
        bar->setStats(83000, 1080, 30, 48 * 1048576 + 300000);
        setUp(bar);
        bar->show();
        bar->adjustSize();
        bar->move(0, 0);
        stage->setFixedSize(bar->size());
        return stage;
    }

    void toast(QWidget* stage)
    {
        stage->findChild<RecordingControlOverlay*>()->showMark(3, 83000);
    }

    QWidget* countdown(int seconds, const QSize& screen)
    {
        auto* stage = new QWidget;
        stage->setObjectName(QStringLiteral("countdownStage"));
        stage->setFixedSize(screen);
        auto* overlay = new CountdownOverlay(stage);
        overlay->setWindowFlags(Qt::Widget);
        overlay->start(seconds);
        // Held on its number: the pictures are taken over more than a second.
        overlay->findChild<QTimer*>(QStringLiteral("countdownOverlayTimer"))->stop();
        overlay->setGeometry(QRect(QPoint(0, 0), screen));
        return stage;
    }

    const bool registered = PageShots::add(QStringLiteral("controlbar"), QStringLiteral("recording"),
                                [](const QString&) { return controlBar([](RecordingControlOverlay*) {}); })
        && PageShots::add(QStringLiteral("controlbar"), QStringLiteral("paused"),
            [](const QString&) {
                return controlBar([](RecordingControlOverlay* bar) { bar->setRecordingState(RecordingState::Paused); });
            })
        // The toast is shown again once the page is on screen, so that its 3 s cover both pictures.
        && PageShots::add(
            QStringLiteral("controlbar"), QStringLiteral("toast"),
            [](const QString&) { return controlBar([](RecordingControlOverlay* bar) { bar->showMark(3, 83000); }); }, toast)
        && PageShots::add(QStringLiteral("controlbar"), QStringLiteral("ai"),
            [](const QString&) {
                return controlBar([](RecordingControlOverlay* bar) { bar->setAiMode(true, QStringLiteral("AI 正在执行第 2 步"), false); });
            })
        && PageShots::add(QStringLiteral("controlbar"), QStringLiteral("taken-over"),
            [](const QString&) {
                return controlBar([](RecordingControlOverlay* bar) {
                    bar->setAiMode(true, QStringLiteral("Claude Code"), true);
                    bar->setRecordingState(RecordingState::Paused);
                });
            })
        && PageShots::add(QStringLiteral("countdown"), QStringLiteral("three"),
            [](const QString&) { return countdown(3, QSize(1280, 720)); })
        && PageShots::add(QStringLiteral("countdown"), QStringLiteral("one-small"),
            [](const QString&) { return countdown(1, QSize(800, 600)); });

} // namespace
} // namespace orvanta::pageshots::overlayshots
