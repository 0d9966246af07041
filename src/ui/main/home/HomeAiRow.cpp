// The home page's AI row (how AI clients stand, with the one useful next step), its example
// prompts, and the hook-up of the AI live model.
#include "ui/main/home/HomeView.h"

#include "core/PeerText.h"
#include "ui/kit/AppStyle.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/ToolTips.h"
#include "ui/main/home/AiLiveView.h"
#include "ui/main/home/HomeWidgets.h"
#include "ui/main/model/AiLiveModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

using namespace home;
using services::RecordingOwner;
using services::RecordingState;

// Creates the row's widgets once and leaves the texts, the dot's colour and the action to
// refreshAiRow. That method uses these pointers without checking them, so the row has to be built
// before the first refresh.
QFrame* HomeView::buildAiRow()
{
    auto* row = new QFrame(this);
    row->setObjectName(QStringLiteral("homeAiRow"));
    UiStyle::bindStyleSheet(row, [] { return cardQss(QStringLiteral("homeAiRow"), UiStyle::palette().surface); });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);

    m_aiDot = new Dot(row);
    m_aiDot->setObjectName(QStringLiteral("homeAiDot"));
    m_aiDot->setFixedSize(8, 8);
    layout->addWidget(m_aiDot, 0, Qt::AlignVCenter);
    // Client names come from outside: plain text only, cut with "…" rather than widening the row.
    m_aiLead = new ElidingLabel(row);
    m_aiLead->setObjectName(QStringLiteral("homeAiLead"));
    m_aiRest = new ElidingLabel(row);
    m_aiRest->setObjectName(QStringLiteral("homeAiRest"));
    layout->addWidget(m_aiLead);
    layout->addWidget(m_aiRest);
    layout->addSpacing(8);
    auto* separator = new QFrame(row);
    separator->setFixedSize(1, 16);
    UiStyle::bindStyleSheet(separator, [] { return QStringLiteral("background:%1;").arg(UiStyle::palette().border); });
    layout->addWidget(separator, 0, Qt::AlignVCenter);
    layout->addSpacing(8);

    m_aiAction = new QPushButton(row);
    m_aiAction->setObjectName(QStringLiteral("homeAiAction"));
    m_aiAction->setCursor(Qt::PointingHandCursor);
    // Right-to-left direction puts the button's icon after its text, so the chevron trails the
    // label.
    m_aiAction->setLayoutDirection(Qt::RightToLeft);
    UiStyle::bindStyleSheet(m_aiAction, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QPushButton#homeAiAction { background:transparent; border:none; padding:0 4px; color:%1; "
                              "font-weight:700; }"
                              "QPushButton#homeAiAction:hover { color:%2; }")
            .arg(p.goldText, p.ink);
    });
    connect(m_aiAction, &QPushButton::clicked, this, &HomeView::onAiRowAction);
    layout->addWidget(m_aiAction);
    layout->addStretch(1);
    m_aiRecordState = label(QStringLiteral("homeAiRecordState"), tr("AI 录屏"), row);
    layout->addWidget(m_aiRecordState);
    return row;
}

// Gathers the page's state into AiRowInputs, lets aiRowFor choose the title, the detail and the
// action, and then only paints the result. The setters here store their value and call this, so
// the row is always derived afresh and never patched piece by piece.
void HomeView::refreshAiRow()
{
    AiRowInputs in;
    in.clients = m_mcpClients;
    in.emergencyLatched = m_emergencyLatched;
    // True while an AI run is active but the user has chosen to stay on the home page.
    in.aiSceneAway = aiActive() && m_homePinned;
    if (m_aiLiveModel) {
        in.aiClientName = m_aiLiveModel->clientName();
        // The model counts steps from 0 and the row from 1: index 0 of 5 steps becomes step 1 of
        // 5. Without a model these fields keep their defaults.
        in.currentStep = m_aiLiveModel->currentStepIndex() + 1;
        in.totalSteps = int(m_aiLiveModel->tutorial().steps.size());
    }
    in.busyClientName = m_busyClient;
    const AiRow row = aiRowFor(in);

    const Palette& p = UiStyle::palette();
    m_aiLead->setFullText(row.title);
    m_aiRest->setFullText(row.detail);
    m_aiRest->setVisible(!row.detail.isEmpty());
    m_aiAction->setText(row.actionText);
    // The action is stored on the button itself and read back by onAiRowAction, so a click does
    // what the label offered at the last refresh.
    m_aiAction->setProperty("aiAction", row.action);
    // The button is reused for each action, so the chevron of an earlier state has to be cleared
    // here and not merely left unset.
    if (row.action == AiRow::ResumeEmergency)
        m_aiAction->setIcon(QIcon());
    else
        setIcon(m_aiAction, IconFactory::ChevronRight, p.goldText, 14);
    // An alert outranks a connection: with both set the dot shows the warning colour. With neither
    // it is faint.
    m_aiDot->setColour(row.alert ? p.warning : row.connected ? p.success : p.faint);
    const QString leadSheet = row.alert ? QStringLiteral("color:%1; font-weight:700;").arg(p.warning) : QString();
    // Setting a style sheet makes Qt polish the widget again even when the text is the same. This
    // runs on each model change, so equal sheets are skipped.
    if (m_aiLead->styleSheet() != leadSheet)
        m_aiLead->setStyleSheet(leadSheet);

    // Any state but Idle counts, so a paused AI recording still shows the recording colour.
    // Otherwise the success colour needs both the permission and at least one client: allowed with
    // no client connected stays faint.
    const bool aiRecordingNow = m_state != RecordingState::Idle && m_owner == RecordingOwner::Ai;
    const QString dot = aiRecordingNow                                       ? p.rec
        : m_aiRecordAllowed && !m_mcpClients.isEmpty()                      ? p.success
                                                                             : p.faint;
    // This label is given markup to colour its dot, so only the palette's colour and the page's
    // own caption go into it, never a client's name.
    m_aiRecordState->setText(QStringLiteral("<span style=\"color:%1\">●</span> %2").arg(dot, tr("AI 录屏")));
    m_aiRecordState->setProperty("aiRecordDot", dot);
}

void HomeView::setMcpClients(const QStringList& names)
{
    m_mcpClients = names;
    refreshAiRow();
}

void HomeView::setEmergencyLatched(bool latched)
{
    // Kept here as well as handed to the model, because setAiLiveModel passes the stored value on
    // to a model that is attached later.
    m_emergencyLatched = latched;
    if (m_aiLiveModel)
        m_aiLiveModel->setEmergencyLatched(latched);
    refreshAiRow();
}

void HomeView::setAiRecordAllowed(bool allowed)
{
    m_aiRecordAllowed = allowed;
    refreshAiRow();
}

void HomeView::notifyAiBusy(const QString& client)
{
    // The name is the client's own: made plain and set apart. A name without spaces cannot wrap:
    // a long one is cut, whole in the tooltip.
    m_busyClient = plainPeerName(client);
    if (m_busyClient.isEmpty())
        m_busyClient = tr("AI 客户端");
    // The font may come from a style sheet, which is applied on polishing. Measuring before that
    // could use the wrong font and cut the name at the wrong place.
    m_toastText->ensurePolished();
    const QString shown = m_toastText->fontMetrics().elidedText(m_busyClient, Qt::ElideRight, 240);
    const QString whole = tr("%1 想开始录制，当前正在手动录制").arg(isolatedText(m_busyClient));
    showToast(tr("%1 想开始录制，当前正在手动录制").arg(isolatedText(shown)), QString(), {});
    // elidedText returns the name unchanged when it fits into 240 pixels. Only a cut name needs
    // the whole sentence in the tooltip and for screen readers.
    if (shown != m_busyClient) {
        setPlainToolTip(m_toastText, whole);
        m_toastText->setAccessibleName(whole);
    }
    refreshAiRow();
}

QStringList HomeView::examplePrompts()
{
    return {
        tr("用 Orvanta 录一条 1 分钟教程：演示怎么在设置里打开深色模式，配音讲解每一步"),
        tr("用 Orvanta 录下我接下来 30 秒的屏幕，录完告诉我文件在哪"),
        tr("用 Orvanta 列出最近 5 个作品，找出时长最长的那个"),
    };
}

// Runs the action that refreshAiRow last stored on the button. A value without a case here does
// nothing, so a new AiRow action needs its own case.
void HomeView::onAiRowAction()
{
    switch (m_aiAction->property("aiAction").toInt()) {
    case AiRow::ShowPrompts:
        showPromptsPopover();
        break;
    case AiRow::ConnectClient:
        emit openMcpSettingsRequested();
        break;
    case AiRow::BackToLive:
        // Dropping the pin makes aiSceneAway false in the next refreshAiRow; refresh then updates
        // the page to match.
        m_homePinned = false;
        refresh();
        break;
    case AiRow::ResumeEmergency:
        emit resumeEmergencyRequested();
        break;
    default:
        break;
    }
}

// Builds a fresh popup on each call. Qt::Popup closes it on a click outside, and WA_DeleteOnClose
// frees it then, so no member points to it.
void HomeView::showPromptsPopover()
{
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("homePromptsPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setProperty(kPopupRadiusProperty, 12);
    UiStyle::bindStyleSheet(popover, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QFrame#homePromptsPopover { background:%1; border:1px solid %2; border-radius:%3px; }"
                              "QFrame#homePromptsPopover QLabel { background:transparent; color:%4; }")
            .arg(p.surface, p.border)
            .arg(12)
            .arg(p.ink);
    });
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    for (const QString& prompt : examplePrompts()) {
        auto* row = new QFrame(popover);
        row->setObjectName(QStringLiteral("homePromptRow"));
        UiStyle::bindStyleSheet(row, [] { return cardQss(QStringLiteral("homePromptRow"), UiStyle::palette().canvas); });
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 8, 8, 8);
        auto* text = new QLabel(prompt, row);
        text->setWordWrap(true);
        text->setFixedWidth(360);
        rowLayout->addWidget(text, 1);
        auto* copy = new QPushButton(row);
        copy->setObjectName(QStringLiteral("homePromptCopy"));
        copy->setToolTip(tr("复制"));
        copy->setAccessibleName(tr("复制"));
        setIcon(copy, IconFactory::Duplicate, UiStyle::palette().muted, 16);
        UiStyle::applyButtonRole(copy, ButtonRole::Ghost, ButtonSize::Medium);
        // The prompt is captured by value because the loop's reference is gone by the time of the
        // click. Closing the popover from its own button works because WA_DeleteOnClose defers the
        // deletion until control is back in the event loop.
        connect(copy, &QPushButton::clicked, this, [this, popover, prompt] {
            if (copyText_)
                copyText_(prompt);
            popover->close();
            showToast(tr("已复制，粘到你的 AI 客户端里"), QString(), {});
        });
        rowLayout->addWidget(copy);
        layout->addWidget(row);
    }
    popover->adjustSize();
    // A popup is a window of its own and is moved in screen coordinates, hence mapToGlobal. It
    // opens 4 pixels below the action button, aligned with its left edge.
    popover->move(m_aiAction->mapToGlobal(QPoint(0, m_aiAction->height() + 4)));
    popover->show();
}

// Swaps the model that feeds the row and the live view; null detaches it. The order is: drop the
// old connections, store the new pointer, hand it to the view, pass on the latch, connect, then
// refresh once for the new state.
void HomeView::setAiLiveModel(AiLiveModel* model)
{
    // Setting the same model twice must not connect it twice, or each finished recording would
    // raise its toast twice.
    if (model == m_aiLiveModel)
        return;
    // The lambdas below use this object as their context, so this one call drops them along with
    // the plain slot connection. The live view's own connections are not touched.
    if (m_aiLiveModel)
        disconnect(m_aiLiveModel, nullptr, this, nullptr);
    m_aiLiveModel = model;
    m_aiLiveView->setModel(model);
    if (model) {
        model->setEmergencyLatched(m_emergencyLatched);
        connect(model, &AiLiveModel::changed, this, &HomeView::refresh);
        // The pin is cleared both when a run starts and when it ends, so a choice to stay on the
        // home page lasts for one run at most.
        connect(model, &AiLiveModel::activeChanged, this, [this] {
            m_homePinned = false;
            refresh();
        });
        connect(model, &AiLiveModel::finished, this, [this](bool composed, const QJsonObject& result) {
            if (!composed)
                return;
            // toInt gives 0 for a missing or non-numeric work_id, and ids below 1 count as no
            // work. So 7 gets a button that opens work 7, while a missing id gets the plain toast.
            const int workId = result.value(QStringLiteral("work_id")).toInt();
            if (workId >= 1)
                showToast(tr("成片已生成"), tr("去审片"), [this, workId] { emit openWorkRequested(workId); });
            else
                showToast(tr("成片已生成"), QString(), {});
        });
    }
    refresh();
}

} // namespace orvanta
