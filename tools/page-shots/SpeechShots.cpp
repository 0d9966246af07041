// The speech dialogs' states for page-shots: the consent dialogs, the replace question, the
// batch progress panel and the speech-recognition settings dialog. The settings dialog reads
// the stored credentials from a keyring, so these states bring a private session bus with one;
// it takes its colours once, so a holder builds it again when the theme changes.
#include "PageShots.h"
#include "support/SecretWait.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/AsrConnectionProbe.h"
#include "ui/kit/UiStyle.h"
#include "ui/speech/AsrSettingsDialog.h"
#include "ui/speech/BatchAsrProgressPanel.h"
#include "ui/speech/SubtitleConsentDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace orvanta::pageshots::speechshots {
namespace {

    using services::asr::AsrConnectionProbe;
    using services::asr::BatchAsrItemStatus;
    using services::asr::BatchAsrStage;

    // Clears the dialog window flag so that the dialog is drawn as an ordinary widget that can sit
    // in a picture. The size is passed in because the caller picks the room for each state. The
    // same pointer comes back, so ownership stays where it was.
    QWidget* asWidget(QWidget* dialog, QSize size)
    {
        dialog->setWindowFlags(Qt::Widget);
        dialog->resize(size);
        return dialog;
    }

    // Two sets of figures for one batch of 1860000 ms, which is 31 minutes or about 0.517 hours.
    // The estimates follow from the hourly rates: 0.517 × 0.792 gives 0.41 and 0.517 × 3.3 gives
    // 1.71. Change the duration or a rate and the cost has to be worked out again by hand, since
    // nothing here computes it.
    BatchConsentInfo batchInfo(bool dashScope)
    {
        BatchConsentInfo info;
        info.recordingCount = 2;
        info.totalDurationMs = 1860000;
        info.estimatedCostYuan = dashScope ? 0.41 : 1.71;
        info.ratePerHourYuan = dashScope ? 0.792 : 3.3;
        info.regionVerified = dashScope;
        info.realtimeFallback = !dashScope;
        // The upper bound is the whole duration at the realtime rate: 0.517 hours × 3.5 gives
        // 1.81. Without the fallback both this and the realtime duration are 0.
        info.maxCostYuan = dashScope ? 0 : 1.81;
        info.realtimeRatePerHourYuan = 3.5;
        info.realtimeDurationMs = dashScope ? 0 : 1860000;
        info.dashScopeEngine = dashScope;
        info.engineDisplayName = dashScope ? QStringLiteral("阿里云百炼 · 千问录音文件识别") : QStringLiteral("阿里云 · 录音文件识别极速版");
        return info;
    }

    // Fills only the id and the stage; the caller adds the fields that its stage needs, such as
    // segments, counts or a message.
    BatchAsrItemStatus status(int id, BatchAsrStage stage)
    {
        BatchAsrItemStatus s;
        s.recordingId = id;
        s.stage = stage;
        return s;
    }

    // Feeds the panel as a running batch would: the batch starts first, then updates arrive that
    // refer to its recordings by the ids 1 to 3. Recording 3 gets no update while the batch runs,
    // so the running picture also has an item that was only announced.
    QWidget* panel(bool finished)
    {
        auto* p = new BatchAsrProgressPanel;
        p->startBatch({ { 1, QStringLiteral("产品演示 · 第一讲") }, { 2, QStringLiteral("周会录屏 2026-12-11") },
                          { 3, QStringLiteral("快捷键教程") } },
            true);
        BatchAsrItemStatus recognizing = status(1, BatchAsrStage::Recognizing);
        recognizing.segmentIndex = 1;
        recognizing.segmentCount = 4;
        recognizing.segmentProgress = 0.5;
        p->updateItem(recognizing);
        // Kept in a variable of its own because the finished state passes the same status on in
        // its summary.
        BatchAsrItemStatus done = status(2, BatchAsrStage::Done);
        done.sentencesWritten = 12;
        done.srtExported = true;
        done.replacedExisting = true;
        done.replacedCount = 30;
        done.replacedEditedCount = 2;
        p->updateItem(done);
        if (finished) {
            services::asr::BatchAsrSummary summary;
            // This failure reaches the panel through the summary alone, not through updateItem.
            BatchAsrItemStatus failed = status(3, BatchAsrStage::Failed);
            failed.message = QStringLiteral("识别服务拒绝了请求（HTTP 403）");
            summary.items = { done, failed };
            p->setFinished(summary);
        }
        return asWidget(p, QSize(640, 520));
    }

    // Both branches write the same four entries: two secrets in the keyring, the app key and the
    // provider in the configuration. The configuration is a singleton shared by the states, so a
    // branch that left an entry out would show whatever an earlier state had stored.
    void storeCredentials(bool configured)
    {
        auto& config = Singleton<ConfigManager>::instance();
        if (configured) {
            test::storeSecret(QStringLiteral("aliyun/access_key_id"), QStringLiteral("LTDV8iNxyamSboXp"));
            test::storeSecret(QStringLiteral("aliyun/access_key_secret"), QStringLiteral("shots-secret"));
            config.setValue(QStringLiteral("asr/aliyun/appKey"), QStringLiteral("shotsAppKey01"));
            config.setValue(QStringLiteral("asr/provider"), QStringLiteral("aliyun"));
        } else {
            test::storeSecret(QStringLiteral("aliyun/access_key_id"), QString());
            test::storeSecret(QStringLiteral("aliyun/access_key_secret"), QString());
            config.remove(QStringLiteral("asr/aliyun/appKey"));
            config.setValue(QStringLiteral("asr/provider"), QStringLiteral("aliyun"));
        }
    }

    // A probe that reports what it is told to, at once.
    class ScriptedProbe : public AsrConnectionProbe {
    public:
        // An outcome of nullopt means that the test never finishes; the step is the last one
        // reported before the end.
        ScriptedProbe(std::optional<Outcome> outcome, Step step)
            : m_outcome(outcome)
            , m_step(step)
        {
        }
        // Runs the whole script inside the call, so listeners must be connected before it starts.
        // With ConnectingGateway as the step they hear FetchingToken, then ConnectingGateway, then
        // the result.
        void start(const Request&) override
        {
            m_running = true;
            emit stepChanged(FetchingToken);
            if (m_step == ConnectingGateway)
                emit stepChanged(ConnectingGateway);
            // Leaves the probe running with no result, which holds the testing state still until
            // cancel() is called.
            if (!m_outcome)
                return;
            // Cleared before finished is emitted, so that a listener asking isRunning() from its
            // slot is told the test is over.
            m_running = false;
            Result result;
            result.outcome = *m_outcome;
            result.step = m_step;
            if (*m_outcome == TokenFailed)
                result.message = QStringLiteral("Forbidden.AccessKey: key LTAI***(16) denied (HTTP 403)");
            emit finished(result);
        }
        // Only drops the flag: no signal tells listeners about the cancel.
        void cancel() override { m_running = false; }
        bool isRunning() const override { return m_running; }

    private:
        std::optional<Outcome> m_outcome;
        Step m_step;
        bool m_running = false;
    };

    // Testing, Success and Failed use the same stored credentials as Configured and differ in what
    // the scripted probe reports. Mock has the credentials cleared and another provider chosen.
    enum class Settings { Unconfigured, Configured, Testing, Success, Failed, Mock };

    AsrSettingsDialog* settingsDialog(Settings state)
    {
        // Comes first because the credentials below are written to the keyring.
        keyringReady();
        const bool mock = state == Settings::Mock;
        // Set before the dialog is constructed and removed right after, so the development mode
        // covers the building of this dialog and does not carry over to states built later.
        if (mock)
            qputenv("ORVANTA_DEV", "1");
        storeCredentials(state != Settings::Unconfigured && !mock);
        // Has to follow storeCredentials, which sets the provider to aliyun in both of its
        // branches and would overwrite this value.
        if (mock)
            Singleton<ConfigManager>::instance().setValue(QStringLiteral("asr/provider"), QStringLiteral("mock"));
        auto* dialog = new AsrSettingsDialog;
        if (mock)
            qunsetenv("ORVANTA_DEV");
        if (state == Settings::Testing || state == Settings::Success || state == Settings::Failed) {
            // Stays empty for Testing, which is how the probe is told not to finish.
            std::optional<AsrConnectionProbe::Outcome> outcome;
            if (state == Settings::Success)
                outcome = AsrConnectionProbe::Success;
            else if (state == Settings::Failed)
                outcome = AsrConnectionProbe::TokenFailed;
            // Must be in place before the click, so that the test runs on the script and not on a
            // real connection. Success goes through both steps; Testing and Failed stay at
            // fetching the token.
            dialog->setConnectionProbe(new ScriptedProbe(outcome,
                state == Settings::Success ? AsrConnectionProbe::ConnectingGateway : AsrConnectionProbe::FetchingToken));
            // Goes through the real button, found by its object name, so a rename in the dialog
            // has to be repeated here.
            dialog->findChild<QPushButton*>(QStringLiteral("asrTestConnectionButton"))->click();
        }
        if (state != Settings::Unconfigured && state != Settings::Configured) {
            // The test row sits below the fold: scroll to it whenever the form's layout changes
            // the scroll range (first when it is laid out on screen).
            auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("asrSettingsScrollArea"));
            auto* status = dialog->findChild<QWidget*>(QStringLiteral("asrTestConnectionStatus"));
            if (scroll && status) {
                // The status widget is the context object, so the connection ends when it is
                // destroyed along with the dialog. The 220 is a vertical margin in pixels that
                // keeps some of the form around the row in view.
                QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, status,
                    [scroll, status] { scroll->ensureWidgetVisible(status, 0, 220); });
            }
        }
        return dialog;
    }

    // Holds the settings dialog and builds it again on a theme change, as reopening it would.
    QWidget* settings(Settings state)
    {
        auto* holder = new QWidget;
        holder->setObjectName(QStringLiteral("speechSettingsHolder"));
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        // Captures by value because it runs again on theme changes, long after this function has
        // returned.
        auto place = [holder, layout, state] {
            // Finds nothing on the first run. Later it deletes the old dialog at once, which also
            // takes it out of the layout, so two dialogs never share the holder. The layout is not
            // a widget and survives.
            for (QWidget* old : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                delete old;
            // Repeats the whole set-up, credentials and scripted test included, so the dialog
            // reaches the same state under the new theme.
            AsrSettingsDialog* dialog = settingsDialog(state);
            dialog->setParent(holder, Qt::Widget);
            layout->addWidget(dialog);
            // Needed because setParent hides a widget, and a layout does not show a dialog again
            // that was explicitly hidden.
            dialog->show();
        };
        place();
        UiStyle::onThemeChanged(holder, place);
        holder->resize(760, 760);
        return holder;
    }

    // Takes the size the box asks for, where the other dialogs here are given one. The flags are
    // changed first, as in asWidget.
    QWidget* replaceBox()
    {
        QMessageBox* box = createSubtitleReplaceConfirmBox({ QStringLiteral("周会录屏 2026-12-11"), 12, 3, true }, nullptr);
        box->setWindowFlags(Qt::Widget);
        box->adjustSize();
        return box;
    }

    // Initialised before main runs, which is what registers the states. The builders run only when
    // a state is asked for. The && chain stops at the first add that returns false, leaving the
    // later states unregistered.
    const bool registered
        = PageShots::add(QStringLiteral("speech"), QStringLiteral("consent-flash"),
              [](const QString&) {
                  return asWidget(new SubtitleConsentDialog(nullptr, QStringLiteral("cn-beijing"), batchInfo(false)),
                      QSize(760, 660));
              })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("consent-dashscope"),
            [](const QString&) {
                return asWidget(new SubtitleConsentDialog(nullptr, QStringLiteral("cn-beijing"), batchInfo(true)),
                    QSize(760, 760));
            })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("consent-live"),
            [](const QString&) {
                // Built without batch figures, unlike the two consent states above.
                return asWidget(new SubtitleConsentDialog(nullptr, QStringLiteral("cn-shanghai")), QSize(760, 520));
            })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("panel-running"), [](const QString&) { return panel(false); })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("panel-finished"), [](const QString&) { return panel(true); })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("replace"), [](const QString&) { return replaceBox(); })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("settings-unconfigured"),
            [](const QString&) { return settings(Settings::Unconfigured); })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("settings-configured"),
            [](const QString&) { return settings(Settings::Configured); })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("settings-testing"),
            [](const QString&) { return settings(Settings::Testing); })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("settings-success"),
            [](const QString&) { return settings(Settings::Success); })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("settings-failed"),
            [](const QString&) { return settings(Settings::Failed); })
        && PageShots::add(QStringLiteral("speech"), QStringLiteral("settings-mock"),
            [](const QString&) { return settings(Settings::Mock); });

} // namespace
} // namespace orvanta::pageshots::speechshots
