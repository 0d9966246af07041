#pragma once

#include "speech/TtsCredentialStore.h"
#include "ui/settings/SettingsView.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace orvanta {

class SettingCard;

// The Voice page of the settings window: the three speech-synthesis credentials (only their
// stored state is ever shown), the default voice, speed and pitch saved at once, and a preview
// of one sentence through the preview function the runtime installs. GUI thread only.
class VoiceSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit VoiceSettingsPage(QWidget* parent = nullptr);

    // Fills the controls again from the preferences and the credential store.
    void reload();
    void setPreview(SettingsView::VoicePreview hook);
    // When off, committed and cleared credentials are not written to the store.
    void setCredentialPersistence(bool enabled) { m_credentialPersistence = enabled; }
    QString navSubtitle() const;

    // The text shown where the credential store says the platform cannot seal secrets.
    static QString userTextForStoreError(const QString& storeText);

signals:
    void subtitleChanged();

private:
    struct FieldUi {
        services::tts::TtsCredentialStore::Field field = services::tts::TtsCredentialStore::Field::AppId;
        QLabel* status = nullptr;
        QLineEdit* edit = nullptr;
        QPushButton* replaceButton = nullptr;
        QPushButton* clearButton = nullptr;
    };

    void buildCredentialsCard(QWidget* parent, class QVBoxLayout* layout);
    void buildEngineCard(QWidget* parent, class QVBoxLayout* layout);
    void addCredentialRow(SettingCard* card, FieldUi& ui, services::tts::TtsCredentialStore::Field field,
        const QString& key, const QString& title, const QString& subtitle);
    QSlider* addSliderRow(SettingCard* card, const QString& title, const QString& subtitle, const QString& name,
        int low, int high, int defaultValue, QLabel** valueLabel);
    void refreshCredentials();
    void refreshField(FieldUi& ui, bool fromEnvironment, const QString& value);
    void commitField(FieldUi& ui);
    void clearField(FieldUi& ui);
    void savePrefs();
    void startPreview();
    void showPreviewStatus(const QString& text);

    SettingsView::VoicePreview m_previewHook;
    bool m_credentialPersistence = true;
    bool m_loading = false;
    bool m_previewTextEdited = false;
    QLabel* m_statusChip = nullptr;
    QPushButton* m_previewButton = nullptr;
    QLineEdit* m_previewText = nullptr;
    QLabel* m_billingNote = nullptr;
    QLabel* m_previewStatus = nullptr;
    bool m_hintShown = false;
    QComboBox* m_voiceCombo = nullptr;
    QSlider* m_speedSlider = nullptr;
    QLabel* m_speedValue = nullptr;
    QSlider* m_pitchSlider = nullptr;
    QLabel* m_pitchValue = nullptr;
    QLabel* m_sourceNote = nullptr;
    FieldUi m_appIdUi;
    FieldUi m_tokenUi;
    FieldUi m_voiceIdUi;
};

} // namespace orvanta
