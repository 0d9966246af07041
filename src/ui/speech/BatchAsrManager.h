#pragma once

#include "speech/BatchAsrTypes.h"
#include "ui/speech/BatchAsrProgressPanel.h"
#include "ui/speech/SubtitleConsentDialog.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace orvanta::services::asr
{
class BatchAsrService;
}

namespace orvanta
{

// The user-interface owner of after-recording recognition: takes recording ids from the
// library or the detail page, decides whether recognition may run, loads the credentials,
// asks for an estimate, asks the user to consent (and, for one recording with subtitles, to
// confirm the replacement), hands the batch to its BatchAsrService and shows it in the
// progress panel. Its questions never wait: each is modal to the parent's window alone, goes
// unanswered once the recordings it names have left the library, and its answer acts only on
// those still there. Messages go through a replaceable hook. GUI thread only.
class BatchAsrManager : public QObject
{
    Q_OBJECT

public:
    struct EntryState {
        bool enabled = true;
        QString reason; // empty when enabled
    };

    using CredentialsProvider = std::function<services::asr::BatchAsrCredentials()>;
    using FlagProvider = std::function<bool()>;
    using RegionProvider = std::function<QString()>;
    using Notifier = std::function<void(const QString& title, const QString& text)>;

    BatchAsrManager(QWidget* parentWidget, QObject* parent);
    ~BatchAsrManager() override;

    EntryState entryState() const;
    void refreshEntryState();
    BatchAsrProgressPanel* progressPanel() const { return m_panel; }
    // The service the batches run on (tests point its cloud addresses at their mocks).
    services::asr::BatchAsrService* batchService() const { return m_service; }

    // Hooks; an empty one falls back as documented with each member below.
    void setCredentialsProvider(CredentialsProvider hook) { m_credentialsProvider = std::move(hook); }
    void setLocalOnlyProvider(FlagProvider hook) { m_localOnlyProvider = std::move(hook); }
    void setRegionProvider(RegionProvider hook) { m_regionProvider = std::move(hook); }
    void setRealtimeFallbackProvider(FlagProvider hook) { m_realtimeFallbackProvider = std::move(hook); }
    void setNotifier(Notifier hook) { m_notifier = std::move(hook); }

    // The settings readers of speech services, shared with the style transcriber.
    static bool localOnlyMode();
    static bool realtimeFallbackEnabled();
    static services::asr::BatchAsrCredentials loadCredentials();
    static services::asr::BatchAsrEngine resolveEngine(
        const QString& configured, bool hasDashScopeKey, bool hasAliyunKey);

    // The recording's title, else its file name, else the last part of its path; "录制 #<id>"
    // when it does not exist.
    static QString titleOf(int recordingId);
    // "<reason> <n> 条" per reason in order of first appearance, joined with "、".
    static QString skippedSummaryText(const QList<services::asr::BatchAsrSkippedInfo>& skipped);
    static BatchConsentInfo consentInfoFrom(
        const services::asr::BatchAsrEstimate& estimate, bool realtimeFallback, services::asr::BatchAsrEngine engine);

signals:
    void entryStateChanged(bool enabled, const QString& reason);
    void recordingSubtitlesChanged(int recordingId, bool replacedExisting);
    void openSummaryRequested(int recordingId);
    void batchFinished(const orvanta::services::asr::BatchAsrSummary& summary);

public slots:
    // Recordings that already have subtitles stay out of the batch. Both start once the
    // keyring has answered for the credentials (or its deadline passed).
    void recognize(const QList<int>& recordingIds);
    // One recording; when it has subtitles, asks before replacing them.
    void recognizeOne(int recordingId);

private:
    std::optional<services::asr::BatchAsrCredentials> readyCredentials();
    void withStoredCredentials(std::function<void()> next);
    void recognizeOneWithCredentials(int recordingId);
    // Estimates and asks for consent; runBatch follows a 是.
    void startBatch(const QList<int>& ids, bool replaceExisting);
    void runBatch(const QList<int>& consented, bool replaceExisting, bool realtimeFallback, QString referenceText);
    // Opens the question without waiting (one at a time; another is dropped and the open one comes
    // forward); `answered` runs when it is answered, not when it is withdrawn because none of the
    // recordings is left in the library.
    void ask(QDialog* question, const QList<int>& recordingIds, std::function<void(QDialog*)> answered);
    // The ids whose recordings are in the library (stored and not in the trash), in order.
    static QList<int> inLibrary(const QList<int>& recordingIds);
    void ensurePanel();
    void notify(const QString& title, const QString& text);
    void showPanel();

    QPointer<QWidget> m_parentWidget;
    services::asr::BatchAsrService* m_service = nullptr;
    QPointer<BatchAsrProgressPanel> m_panel;
    bool m_lastReplaceExisting = false;
    QPointer<QDialog> m_question;
    CredentialsProvider m_credentialsProvider; // empty: no credentials, flash engine
    FlagProvider m_localOnlyProvider; // empty: false
    RegionProvider m_regionProvider; // empty: the credentials' region
    FlagProvider m_realtimeFallbackProvider; // empty: true
    Notifier m_notifier; // empty: only logged
};

} // namespace orvanta
