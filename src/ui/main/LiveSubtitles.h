#pragma once

#include "recorder/RecordingTypes.h"
#include "speech/AsrTypes.h"
#include "speech/BatchAsrTypes.h"

#include <QObject>
#include <QRect>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace orvanta::services {
class RecordingService;
namespace history {
    class RecordingHistoryService;
}
namespace asr {
    class AliyunTokenService;
    class AsrPipeline;
}
}

namespace orvanta {

class RecordingControlOverlay;
class SubtitleOverlay;

// Live subtitles of a user recording: the recognition pipeline and its captions over the captured
// area, the provider each recording gets (the demo in development mode, the cloud after the
// user's consent), the recognition stopped over a pause, and its errors shown on the control bar.
// GUI thread only; a child of its window.
class LiveSubtitles : public QObject {
    Q_OBJECT
public:
    // What the subtitles need of their window and its recording.
    struct Deps {
        QWidget* window = nullptr; // the parent of the consent and the missing-keys box
        std::function<services::RecordingState()> state;
        std::function<QRect()> captureRect;
        // The recording running is an AI client's (its session, or its owner).
        std::function<bool()> aiSession;
        std::function<bool()> aiOwned;
        std::function<services::asr::AsrReadiness()> readiness;
        std::function<QString()> currentOutputPath;
        // Whether the recording that wrote `outputPath` still runs.
        std::function<bool(const QString& outputPath)> sameRecordingRuns;
        // Opens a question of the running recording (withdrawn when it ends).
        std::function<void(QDialog* dialog)> openQuestion;
        // A notice on the control bar, when it shows.
        std::function<void(const QString& title, const QString& text)> showOnBar;
    };
    LiveSubtitles(Deps deps, QObject* parent);

    // The pipeline, fed by `service`'s microphone; `history` stores what it recognises.
    void setup(services::RecordingService* service, services::history::RecordingHistoryService* history);
    // The captions keep clear of the control bar and show its mark counts.
    void connectToControlBar(RecordingControlOverlay* bar);
    // Whether the recording that starts wants live subtitles.
    void setWanted(bool wanted) { wantLiveSubtitles = wanted; }
    bool wanted() const { return wantLiveSubtitles; }
    // No spec until the recording that started has its provider.
    void forgetSpec() { activeAsrSpec.reset(); }
    // The recording has started: its provider, asking for the cloud consent when needed.
    void begin();
    // The recording's state changed: paused, resumed, stopping, ended.
    void follow(services::RecordingState prev, services::RecordingState state);
    void end();
    // Deletes the captions window (top level).
    void shutdown();

private:
    void askCloudConsent(const QString& region);
    // The cloud provider for this recording, or the "ASR 未配置" box when a key has gone.
    void beginCloudSubtitles();
    void startLiveSubtitles(const services::asr::AsrSpec& spec);
    void showAsrError(const QString& message);

    Deps deps;
    bool wantLiveSubtitles = false;
    services::asr::AsrPipeline* asrPipeline = nullptr;
    services::asr::AliyunTokenService* asrTokenService = nullptr;
    SubtitleOverlay* subtitleOverlay = nullptr;
    // The live-recognition spec of the running recording, kept to start again after a pause.
    std::optional<services::asr::AsrSpec> activeAsrSpec;
};

} // namespace orvanta
