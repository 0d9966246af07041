// The Voice and Style pages in the settings window's page stack.
#include "ui/settings/McpSettingsBackend.h"
#include "ui/settings/SettingsBuilders.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/StyleSettingsPage.h"
#include "ui/settings/VoiceSettingsPage.h"

#include <QVBoxLayout>

namespace orvanta {

VoiceSettingsPage* SettingsView::voicePage() const { return m_voicePage; }

StyleSettingsPage* SettingsView::stylePage() const { return m_stylePage; }

// Values the window already holds are handed over here, since the page may be built long after
// they were set. The raw pointer goes into a QPointer, so voicePage() reads null again once the
// page is destroyed.
QWidget* SettingsView::buildVoicePage()
{
    QWidget* page = newPage();
    page->setObjectName(QStringLiteral("settingsVoicePage"));
    QVBoxLayout* column = settingsui::makePageColumn(page);
    auto* voice = new VoiceSettingsPage(page);
    m_voicePage = voice;
    voice->setCredentialPersistence(m_credentialPersistence);
    // An empty function is not passed on, so the page keeps its own initial state.
    if (m_voicePreview)
        voice->setPreview(m_voicePreview);
    column->addWidget(voice);
    column->addStretch(1);
    // Connected after the setup calls above, so a signal sent during them does not refresh the
    // navigation lines.
    connect(voice, &VoiceSettingsPage::subtitleChanged, this, &SettingsView::refreshNavSubtitles);
    return page;
}

QWidget* SettingsView::buildStylePage()
{
    QWidget* page = newPage();
    page->setObjectName(QStringLiteral("settingsStylePage"));
    QVBoxLayout* column = settingsui::makePageColumn(page);
    auto* style = new StyleSettingsPage(page);
    m_stylePage = style;
    style->setStylesRoot(m_stylesRoot);
    // Null when no backend is set or the tracked one has been destroyed.
    style->setBackend(m_mcpBackend.data());
    column->addWidget(style);
    column->addStretch(1);
    connect(style, &StyleSettingsPage::subtitleChanged, this, &SettingsView::refreshNavSubtitles);
    return page;
}

} // namespace orvanta
