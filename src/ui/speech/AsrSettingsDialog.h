#pragma once

#include "speech/AsrConnectionProbe.h"
#include "speech/CryptoService.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvanta
{

class FormWrapLabel;

// "语音识别设置": the batch engine with its DashScope key and fallback switch, the provider of
// live subtitles, the Alibaba Cloud real-time credentials with a connection test that uploads
// no audio, the consent preference, and a four-step guide to obtaining the credentials. Save
// writes the secrets to the credential store and the rest to the settings. A credential that
// could not be read (or not yet) is never deleted by a Save that leaves its field empty.
// Modal, GUI thread only.
class AsrSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    enum CredentialAccess : int { Direct = 0, Injected = 1 };
    using CredentialWriter = std::function<bool(const QString& key, const QString& value, QString* error)>;

    explicit AsrSettingsDialog(QWidget* parent = nullptr, CredentialAccess access = Direct);
    ~AsrSettingsDialog() override;

    void setGuideExpanded(bool expanded);
    bool isGuideExpanded() const;

    // How secrets are stored in the Injected mode. Direct reads and writes the credential store
    // through SecretCache, never waiting on it: fields fill in as the keyring answers, and a
    // Save writes the secrets one after another before the settings, then closes.
    void setCredentialWriter(CredentialWriter writer);
    // Attaches the probe the connection test uses (the dialog then owns it); a previous one is
    // cancelled and deleted later. Without one, the test makes an AliyunNlsProbe.
    void setConnectionProbe(services::asr::AsrConnectionProbe* probe);

public slots:
    void done(int result) override;

private slots:
    void onProviderChanged();
    void onBatchEngineChanged();
    void onTestConnection();
    void onAccept();

private:
    using LookupStatus = services::security::CryptoService::LookupStatus;

    void setupUi();
    void buildBatchCard(QWidget* content);
    void buildEngineCard(QWidget* content);
    QFrame* buildGuide(QWidget* parent);
    void refreshGuideState();
    void applyGuideCardStyle();
    void toggleGuide();
    void loadFromConfig();
    void refreshTestStatus();
    void refreshRegionHint();
    void setTestRunning(bool running);
    void setTestStatus(const QString& text, const QString& colour);
    void wireProbe();
    void onProbeStep(services::asr::AsrConnectionProbe::Step step);
    void onProbeFinished(const services::asr::AsrConnectionProbe::Result& result);
    void applyStoredCredentials();
    void showStoredState();
    void onCredentialAnswered(const QString& key);
    void writeNextCredential(QList<QPair<QString, QString>> writes);
    void credentialWriteFailed(const QString& key, const QString& error);
    void saveSettingsAndAccept();
    void setSaving(bool saving);

    QComboBox* asrProviderCombo = nullptr;
    QGroupBox* asrAliyunCredentialGroup = nullptr;
    QLineEdit* asrAccessKeyIdEdit = nullptr;
    QLineEdit* asrAccessKeySecretEdit = nullptr;
    QLineEdit* asrAppKeyEdit = nullptr;
    QComboBox* asrRegionCombo = nullptr;
    FormWrapLabel* asrRegionHint = nullptr;
    QLineEdit* asrTokenEndpointEdit = nullptr;
    QPushButton* asrTestConnectionButton = nullptr;
    QLabel* asrTestConnectionStatus = nullptr;
    QLabel* asrSaveStatus = nullptr;
    QCheckBox* asrConsentEveryTimeCheck = nullptr;
    QCheckBox* asrBatchRealtimeFallbackCheck = nullptr;
    QComboBox* asrBatchEngineCombo = nullptr;
    FormWrapLabel* asrBatchEngineHint = nullptr;
    QWidget* asrDashScopeKeyRow = nullptr;
    QLabel* dashScopeKeyLabel = nullptr;
    QLineEdit* asrDashScopeKeyEdit = nullptr;
    QLabel* asrDashScopeKeyStatus = nullptr;
    bool dashScopeKeyStored = false;
    QPointer<services::asr::AsrConnectionProbe> probe;
    CredentialWriter credentialWriter;
    QFrame* asrGuideCard = nullptr;
    QLabel* asrGuideSummary = nullptr;
    QWidget* asrGuideBody = nullptr;
    QPushButton* asrGuideToggleButton = nullptr;
    bool credentialsConfigured = false;
    CredentialAccess accessMode = Direct;
    bool secretStored = false;
    // What loading found for the two Aliyun keys; Failed protects a stored value from a Save.
    LookupStatus idLookup = LookupStatus::NotFound;
    LookupStatus secretLookupStatus = LookupStatus::NotFound;
    QString storeReadError; // the credential store's text when a key could not be read
    bool credentialsChecking = false; // the keyring has not answered for every key yet
    bool testStatusShown = false; // the status line shows a connection test, until a field changes
    bool savingCredentials = false;
};

} // namespace orvanta
