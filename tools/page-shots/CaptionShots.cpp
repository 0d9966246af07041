// The live captions for page-shots on a 1280 × 720 capture: a provisional sentence, a confirmed
// one, the sentence hidden (the track row alone) and the panel stepping above the control bar.
// The pictures are taken without a compositing manager, so the panel is the opaque one. Named
// probes mark where the panel paints its parts and carry their texts.
#include "PageShots.h"

#include "ui/overlays/RecordingControlOverlay.h"
#include "ui/overlays/SubtitleOverlay.h"

#include <QTimer>

namespace orvanta::pageshots::captionshots {
namespace {

    const QSize kCapture(1280, 720);

    services::asr::AsrSegment sentence(const QString& text, bool isFinal)
    {
        services::asr::AsrSegment s;
        s.text = text;
        s.isFinal = isFinal;
        s.providerId = QStringLiteral("mock");
        return s;
    }

    void probe(QWidget* stage, const char* name, const QRect& rect, const QString& text)
    {
        if (!rect.isValid())
            return;
        auto* w = new QWidget(stage);
        w->setObjectName(QString::fromLatin1(name));
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        w->setGeometry(rect);
        w->setProperty(kProbeTextProperty, text);
        // Marks only: transparent and under the captions that paint the panel.
        w->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        w->lower();
    }

    // The captions as a child of a capture-sized stage; `setUp` gives them their state. With
    // `withBar` the control bar sits across the panel's usual place.
    QWidget* captions(const std::function<void(SubtitleOverlay*)>& setUp, bool withBar = false)
    {
        auto* stage = new QWidget;
        stage->setObjectName(QStringLiteral("captionsStage"));
        stage->setFixedSize(kCapture);
        auto* overlay = new SubtitleOverlay(stage);
        overlay->setWindowFlags(Qt::Widget);
        overlay->setCaptureRect(QRect(QPoint(0, 0), kCapture));
        overlay->begin();
        overlay->setMarkCounts(0, 0, 0);
        setUp(overlay);
        // Held as it is: the pictures are taken over more than the 3.1 s a confirmed sentence lasts.
        overlay->findChild<QTimer*>(QStringLiteral("subtitleOverlayAnimationTimer"))->stop();
        overlay->show();

        if (withBar) {
            auto* bar = new RecordingControlOverlay(stage);
            bar->setWindowFlags(Qt::Widget);
            bar->setStats(83000, 1080, 30, 48 * 1048576 + 300000);
            bar->show();
            bar->adjustSize();
            const QRect usual = overlay->computeCaptionLayout().panel;
            bar->move((kCapture.width() - bar->width()) / 2, usual.center().y() - bar->height() / 2);
            auto* shell = bar->findChild<QWidget*>(QStringLiteral("recordingOverlayShell"));
            overlay->setAvoidRect(QRect(shell->mapTo(stage, QPoint(0, 0)), shell->size()));
        }

        const SubtitleOverlay::CaptionLayout layout = overlay->computeCaptionLayout();
        probe(stage, "captionPanel", layout.panel, overlay->trackStatusText());
        probe(stage, "captionTrack", layout.track, overlay->trackCountsText() + QLatin1Char('|') + overlay->trackLiveText());
        if (layout.showBody)
            probe(stage, "captionBody", layout.body, overlay->captionText());
        return stage;
    }

    const bool registered = PageShots::add(QStringLiteral("captions"), QStringLiteral("provisional"),
                                [](const QString&) {
                                    return captions([](SubtitleOverlay* o) {
                                        o->onSegment(sentence(QStringLiteral("欢迎使用 Orvanta 实时"), false));
                                    });
                                })
        && PageShots::add(QStringLiteral("captions"), QStringLiteral("confirmed"),
            [](const QString&) {
                return captions([](SubtitleOverlay* o) {
                    o->onSegment(sentence(QStringLiteral("欢迎使用 Orvanta 实时字幕功能"), true));
                });
            })
        && PageShots::add(QStringLiteral("captions"), QStringLiteral("body-hidden"),
            [](const QString&) {
                return captions([](SubtitleOverlay* o) {
                    o->onSegment(sentence(QStringLiteral("欢迎使用 Orvanta 实时字幕功能"), false));
                    o->setCaptionBodyVisible(false);
                });
            })
        && PageShots::add(QStringLiteral("captions"), QStringLiteral("avoiding-bar"),
            [](const QString&) {
                return captions(
                    [](SubtitleOverlay* o) {
                        o->onSegment(sentence(QStringLiteral("字幕会避开录制控制条"), false));
                    },
                    true);
            });

} // namespace
} // namespace orvanta::pageshots::captionshots
