#pragma once

#include <QKeySequence>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace orvanta {

class McpSettingsBackend;
class McpSettingsPage;
class PillToggle;
class SettingCard;
class StyleSettingsPage;
class VoiceSettingsPage;

// What the settings window calls back into the program for its General and Hotkeys pages. Each
// member may be empty, which means the feature is not available; the window checks a hook
// before calling it.
struct GeneralSettingsHooks {
    // Reads whether the program starts at log-on off the GUI thread and calls `done` on it (not
    // once `context` has gone); `problem` says why the entry could not be read.
    std::function<void(QObject* context, std::function<void(bool enabled, const QString& problem)> done)> readAutostart;
    std::function<bool(bool on, QString* error)> setAutostartEnabled;
    // Registers the global start/stop hotkey anew; on failure the previous one stays registered.
    std::function<bool(const QKeySequence& sequence, QString* error)> applyStartStopHotkey;
    // Why the global start/stop hotkey is not active; empty when it is.
    std::function<QString()> startStopHotkeyText;
    // The registered start/stop shortcut; empty when none.
    std::function<QKeySequence()> startStopHotkey;
};

// What the voice page asks the voice preview function to speak.
struct VoicePreviewRequest {
    QString text;
    QString voice;
    double speed = 1.0;
    double pitch = 1.0;
};

// The settings page of the main window: a navigation list of eight entries beside a stack of
// scrollable pages. Every change saves itself: plain settings in one batch 250 ms after the last
// change, recording preferences at once field by field, the DashScope key when its field is
// left. A theme change restyles the window like any other page: what is shown at once, a hidden
// page when it is next shown; nothing is built again, so what is typed and focused stays. A window
// made with PageBuild::ShownFirst builds only its shown page, the hidden ones waiting for
// buildWaitingPages() (one per later turn of the event loop, or at once when one is shown before
// its turn). Until then the controls of a page not built yet are null. GUI thread only.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Group { General = 0, Recording = 1, Hotkeys = 2, Subtitle = 3, Voice = 4, Mcp = 5, Style = 6, About = 7 };
    Q_ENUM(Group)

    using VoicePreview = std::function<void(const VoicePreviewRequest&, std::function<void(bool ok, const QString& line)>)>;

    // Whether the hidden pages are built with the window or wait for buildWaitingPages().
    enum class PageBuild { AllNow, ShownFirst };

    explicit SettingsView(QWidget* parent = nullptr, PageBuild build = PageBuild::AllNow);
    ~SettingsView() override;

    // Fills every control again from the settings, the credential store and the preferences.
    void reload();
    // Builds the pages that still wait, one per later turn of the event loop.
    void buildWaitingPages();
    // Selects a page; a value outside the pages changes nothing.
    void setCurrentGroup(Group group);
    Group currentGroup() const;
    // Takes the main window's hooks, then reloads.
    void setGeneralHooks(GeneralSettingsHooks hooks);
    const GeneralSettingsHooks& generalHooks() const { return m_hooks; }
    // Whether live speech recognition is usable; it gates the real-time subtitle switch.
    void setAsrReadyProvider(std::function<bool()> callback);
    void setVoicePreview(VoicePreview preview);
    void setStylesRoot(const QString& folder);
    // The MCP server the MCP page shows and changes; null when this process runs none.
    void setMcpBackend(McpSettingsBackend* backend);
    McpSettingsBackend* mcpBackend() const;
    McpSettingsPage* mcpPage() const;
    // Whether commits may write secrets to the credential store.
    void setCredentialPersistenceEnabled(bool enabled);
    // The About page hands its update card to this function while it is built; set it before
    // any settings window is built.
    static void setAboutPageExtension(std::function<void(SettingCard*)> extension);
    // The notices file beside the program (or in an "installer/licenses" folder above it);
    // empty when there is none.
    static QString thirdPartyNoticesPath();
    // The Voice and Style pages; null before they are built.
    VoiceSettingsPage* voicePage() const;
    StyleSettingsPage* stylePage() const;

signals:
    // After every commit, immediate preference change, page reset and immediate page action.
    void settingsApplied();

private:
    // Frame (SettingsView.cpp).
    // Builds the frame showing `shown`, with every page, or with `allPages` false only the shown
    // one; the others wait for buildNextPage or their first show.
    void setupUi(Group shown, bool allPages);
    // Builds the page at `index` in its area when it waits to be built; null when it does not.
    QWidget* buildPage(int index);
    // buildPage, then fills and connects the new page's controls alone, so that what the other
    // pages show (uncommitted changes too) stays.
    void ensurePage(int index);
    // Builds the first page that waits, and asks for the next turn while others wait.
    void buildNextPage();
    QScrollArea* makeScrollArea(const QString& objectName);
    // Puts a page that waited hidden into its scroll area when it is first shown.
    void placePage(int index);
    // A new hidden page for the builder that runs now, made in the viewport of its scroll area
    // so that its widgets join the styled window as they are made (parentless outside setupUi).
    QWidget* newPage();
    // Shows the theme in the appearance controls and recolours the navigation icons (the sheets
    // follow the theme by themselves).
    void applyTheme();
    QString navSubtitle(Group group) const;
    void refreshNavSubtitles();
    void showSavedHint();
    // The line under the pages; `warning` shows it in the warning colour.
    void showHint(const QString& text, bool warning = false);
    // Load, autosave and reset (SettingsPersistence.cpp). With a page, only the controls on it.
    void loadFromConfig(const QWidget* page = nullptr);
    void loadHotkeyDisplay();
    // The theme and compact controls from the settings, also after a change made elsewhere.
    void loadAppearance();
    void connectAutoSave(const QWidget* page = nullptr);
    void scheduleCommit();
    void commit(bool withSecrets);
    void writePreference(int field, const QVariant& value);
    static QStringList defaultResettableKeys(Group group);
    void resetCurrentPageToDefaults();
    void updateResetButtonState();
    void announceThemeIfChanged(const QString& previousMode, bool previousCompact);
    QString navTitle(int row) const;
    // Pages.
    QWidget* buildGeneralPage();
    QWidget* buildRecordingPage();
    QWidget* buildHotkeysPage();
    void addHotkeyCards(QVBoxLayout* column, QWidget* parent);
    QWidget* buildSubtitlePage();
    void addRecordingAiCards(QVBoxLayout* column, QWidget* parent);
    QWidget* buildAboutPage();
    QWidget* buildMcpPage();
    QWidget* buildVoicePage();
    QWidget* buildStylePage();
    void onAutostartToggled(bool on);
    void showAutostartState(bool enabled, const QString& problem);
    void clearCloudCredentials();
    void refreshCredentialStatus();
    void showCredentialStatus();
    void loadRecordingPrefs();
    void refreshAsrDependentControls();
    void chooseOutputDir();
    void openAsrSettings(bool withGuide);
    void applyStartStopHotkey(const QKeySequence& sequence);
    // Adds to the refusal of a bare key the first combination the rules accept that X lets the
    // program grab, tried on the thread pool; an answer after another key was pressed is dropped.
    void offerStartStopAdvice(const QKeySequence& bare, const QString& refused);

    QListWidget* m_navList = nullptr;
    QStackedWidget* m_pageStack = nullptr;
    QLabel* m_savedHint = nullptr;
    QPushButton* m_resetButton = nullptr;
    QWidget* m_pageHost = nullptr;
    // The pages of the stack not built yet, in the order they are built, and the timer that
    // builds them one per turn.
    QList<int> m_unbuiltPages;
    QTimer* m_pageBuildTimer = nullptr;
    // The navigation lines last shown; a page not built yet keeps its own.
    QStringList m_navSubtitles;
    QTimer* m_commitTimer = nullptr;
    QTimer* m_savedHintTimer = nullptr;
    bool m_loading = false;
    GeneralSettingsHooks m_hooks;
    VoicePreview m_voicePreview;
    std::function<bool()> m_asrReady;
    QString m_stylesRoot;
    QPointer<VoiceSettingsPage> m_voicePage;
    QPointer<StyleSettingsPage> m_stylePage;
    bool m_dashscopeKeyStored = false;
    // Set while a page built late is loaded: the keyring is not asked anew.
    bool m_reuseCredentialState = false;
    bool m_credentialPersistence = true;
    QString m_appliedThemeMode;
    bool m_appliedCompact = false;
    QPointer<McpSettingsBackend> m_mcpBackend;
    QPointer<McpSettingsPage> m_mcpPage;

    // General.
    PillToggle* autoStartCheck = nullptr;
    QLabel* autoStartNote = nullptr;
    PillToggle* closeToTrayCheck = nullptr;
    QComboBox* themeModeCombo = nullptr;
    PillToggle* compactModeCheck = nullptr;
    PillToggle* localOnlyModeCheck = nullptr;
    PillToggle* cloudConsentEveryTimeCheck = nullptr;
    PillToggle* redactLogsCheck = nullptr;
    QLabel* credentialBackendLabel = nullptr;
    QLabel* aliyunCredentialStatusLabel = nullptr;
    QLabel* dashscopeCredentialStatusLabel = nullptr;
    QPushButton* clearCloudCredentialsButton = nullptr;
    // Recording.
    QLineEdit* outputDirEdit = nullptr;
    QPushButton* browseOutputDirButton = nullptr;
    QLineEdit* filenameTemplateEdit = nullptr;
    QSpinBox* filenameSeqSpin = nullptr;
    QComboBox* outputResolutionCombo = nullptr;
    QComboBox* fpsCombo = nullptr;
    QComboBox* encoderCombo = nullptr;
    QLabel* encoderActiveLabel = nullptr;
    QComboBox* countdownCombo = nullptr;
    PillToggle* realtimeSubtitlesCheck = nullptr;
    PillToggle* autoInsightCheck = nullptr;
    PillToggle* autoCutCheck = nullptr;
    // Hotkeys.
    QLabel* shortcutKeyStop = nullptr;
    QKeySequenceEdit* startStopHotkeyEdit = nullptr;
    QPushButton* startStopHotkeyChangeButton = nullptr;
    QLabel* startStopHotkeyStatus = nullptr;
    int startStopAdviceRun = 0; // the start/stop key tried last: later advice for an earlier one goes
    // Subtitle.
    QComboBox* asrProviderCombo = nullptr;
    QLabel* asrCredentialChip = nullptr;
    QLineEdit* dashscopeKeyEdit = nullptr;
    QLineEdit* llmModelEdit = nullptr;
    QComboBox* insightProviderCombo = nullptr;
    PillToggle* autoExportSrtCheck = nullptr;
    PillToggle* cutSilenceEnabledCheck = nullptr;
    QSpinBox* cutThresholdDbSpin = nullptr;
    QSpinBox* cutGapMinMsSpin = nullptr;
    QSpinBox* cutPauseMinMsSpin = nullptr;
    PillToggle* cutSubtitleEnabledCheck = nullptr;
    PillToggle* cutRetakeLlmCheck = nullptr;
    QSpinBox* cutFillerResidueSpin = nullptr;
    QLineEdit* cutFillerWordsEdit = nullptr;
    QLineEdit* cutNgTriggersEdit = nullptr;
};

} // namespace orvanta
