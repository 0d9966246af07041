/*
 * Builds the MCP page and passes the backend on to it and to the style page. The backend may come
 * before or after the MCP page: buildMcpPage gives the page the one already stored, while
 * setMcpBackend stores it first and then updates whichever pages exist.
 */
#include "ui/settings/McpSettingsPage.h"
#include "ui/settings/StyleSettingsPage.h"
#include "ui/settings/SettingsBuilders.h"
#include "ui/settings/SettingsView.h"

#include <QVBoxLayout>

namespace orvanta {

QWidget* SettingsView::buildMcpPage()
{
    QWidget* page = newPage();
    page->setObjectName(QStringLiteral("settingsMcpPage"));
    QVBoxLayout* column = settingsui::makePageColumn(page);
    m_mcpPage = new McpSettingsPage(m_mcpBackend.data(), page);
    column->addWidget(m_mcpPage);
    column->addStretch(1);
    connect(m_mcpPage, &McpSettingsPage::subtitleChanged, this, &SettingsView::refreshNavSubtitles);
    return page;
}

void SettingsView::setMcpBackend(McpSettingsBackend* backend)
{
    m_mcpBackend = backend;
    if (m_mcpPage)
        m_mcpPage->setBackend(backend);
    if (m_stylePage)
        m_stylePage->setBackend(backend);
    // After the pages have the new backend, so subtitles are not refreshed against the old one.
    refreshNavSubtitles();
}

McpSettingsBackend* SettingsView::mcpBackend() const { return m_mcpBackend.data(); }

McpSettingsPage* SettingsView::mcpPage() const { return m_mcpPage.data(); }

} // namespace orvanta
