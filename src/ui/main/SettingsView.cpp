/*
 * Builds the settings page, which shows a heading only, and stores the group, hooks and readiness
 * callback that the header's accessors read back.
 */
#include "ui/main/SettingsView.h"

#include "ui/kit/UiStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvanta {

SettingsView::SettingsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    m_heading = new QLabel(tr("设置"), this);
    m_heading->setObjectName(QStringLiteral("settingsHeading"));
    // The sheet is passed as a function, so the ink colour is looked up whenever it runs rather
    // than fixed here.
    UiStyle::bindStyleSheet(m_heading, [] {
        return QStringLiteral("QLabel#settingsHeading { color:%1; font-size:18px; font-weight:600; background:transparent; }")
            .arg(UiStyle::palette().ink);
    });
    layout->addWidget(m_heading);
    layout->addStretch(1);
}

void SettingsView::reload() {}

void SettingsView::setCurrentGroup(Group group)
{
    const int value = int(group);
    // An int cast to Group can lie outside the enumerators: 8 is dropped and the earlier group
    // stays.
    if (value < int(Group::General) || value > int(Group::About))
        return;
    m_group = group;
}

void SettingsView::setGeneralHooks(GeneralSettingsHooks hooks) { m_hooks = std::move(hooks); }

void SettingsView::setAsrReadyProvider(std::function<bool()> callback) { m_asrReady = std::move(callback); }

} // namespace orvanta
