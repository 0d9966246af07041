// How the AI live view shows its model: every text, look and button state from the model alone.
#include "core/PeerText.h"
#include "ui/main/home/AiLiveStepList.h"
#include "ui/main/home/AiLiveView.h"
#include "ui/main/home/HomeTypes.h"

#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/model/AiLiveModel.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace orvanta {

namespace {

    using Phase = AiLiveModel::Phase;

    // The step the model points at. The result is null when the index is negative or past the end,
    // so callers test it; the model itself must not be null here.
    const LiveStep* currentStep(const AiLiveModel* model)
    {
        const int index = model->currentStepIndex();
        const QList<LiveStep>& steps = model->tutorial().steps;
        return index >= 0 && index < steps.size() ? &steps.at(index) : nullptr;
    }

    // An empty text hides the label, so callers pass an empty string to say there is nothing to
    // show.
    void setTextShown(QLabel* label, const QString& text)
    {
        label->setText(text);
        label->setVisible(!text.isEmpty());
    }

} // namespace

// Without a model `active` is false, so the functions below may use m_model unchecked behind
// `active` and test the pointer themselves everywhere else.
void AiLiveView::refresh()
{
    const bool active = m_model && m_model->isActive();
    renderHeader(active);
    renderSteps();
    renderStage(active);
    renderControls(active);
}

void AiLiveView::renderHeader(bool active)
{
    // The client's name, cut and set apart; whole (made plain) in the tooltip.
    const QString whole = m_model ? plainPeerName(m_model->clientName()) : QString();
    const QString client = shownPeerName(whole);
    m_source->setText(tr("来自 %1").arg(client.isEmpty() ? tr("AI 客户端") : client));
    // The tooltip stays empty when the label already shows the whole name in its isolated form,
    // and carries the full name otherwise.
    m_source->setToolTip(client == isolatedText(whole) ? QString() : whole);
    // The tutorial's title, its style's name and its steps' titles are the AI's words: made plain
    // (no marks that could reorder the program's words around them).
    const QString title = m_model ? plainPeerName(m_model->tutorial().title) : QString();
    m_title->setText(title.isEmpty() ? tr("AI 录制") : title);
    const QString style = m_model ? plainPeerName(m_model->tutorial().style) : QString();
    setTextShown(m_style, style.isEmpty() ? QString() : tr("· 风格「%1」").arg(style));

    int now = -1;
    if (active)
        now = int(m_model->phase()) - 1; // voicing, recording, composing: chips 0 to 2
    for (int i = 0; i < m_phaseChips.size(); ++i) {
        QLabel* chip = m_phaseChips.at(i);
        const QString state = i < now ? QStringLiteral("done") : i == now ? QStringLiteral("now") : QStringLiteral("todo");
        if (chip->property("phase").toString() == state)
            continue;
        chip->setProperty("phase", state);
        // Qt does not re-evaluate property selectors in a style sheet when a dynamic property
        // changes, so the chip is unpolished and polished again. The comparison above spares
        // unchanged chips that work.
        chip->style()->unpolish(chip);
        chip->style()->polish(chip);
    }
}

void AiLiveView::renderSteps()
{
    // No model gives an empty list, which clears the summary and hands the step list zero rows.
    const QList<LiveStep> steps = m_model ? m_model->tutorial().steps : QList<LiveStep>();
    if (!steps.isEmpty()) {
        m_stepsSummary->setText(tr("%1 步 · 配音合计 %2 秒")
                                    .arg(steps.size())
                                    .arg(double(m_model->totalVoiceMs()) / 1000.0, 0, 'f', 1));
    } else {
        m_stepsSummary->clear();
    }

    // One context serves the whole loop; `current` alone changes from row to row. Without a model
    // it keeps its defaults, but then there are no rows either.
    ailive::RowContext context;
    if (m_model) {
        context.emergencyLatched = m_model->emergencyLatched();
        context.paused = m_model->paused();
        context.takenOver = m_model->takenOver();
        context.elapsedMs = m_model->currentElapsedMs();
        context.progress = m_model->currentProgress();
    }
    const int current = m_model ? m_model->currentStepIndex() : -1;
    QList<ailive::RowLook> looks;
    looks.reserve(steps.size());
    for (int i = 0; i < steps.size(); ++i) {
        context.current = i == current;
        looks.append(ailive::rowLook(i, steps.at(i), context));
    }
    // Rows are rebuilt on each refresh, and setRows compares them with the previous ones to
    // repaint just what differs.
    m_steps->setRows(looks);
}

void AiLiveView::renderStage(bool active)
{
    // True while a take is running: between two steps the phase is still Recording, but the badge
    // goes away.
    const bool recordingLive = active && m_model->phase() == Phase::Recording && !m_model->awaitingNextStep();
    const bool held = m_model && (m_model->paused() || m_model->emergencyLatched() || m_model->takenOver());
    if (recordingLive) {
        m_recBadge->setText(QStringLiteral("%1 %2")
                                .arg(held ? QStringLiteral("❚❚") : QStringLiteral("● REC"),
                                    home::clockText(m_model->currentElapsedMs())));
    }
    m_recBadge->setVisible(recordingLive);

    QString mask;
    // The order is the priority: an emergency stop hides a takeover, which hides a pause, which
    // hides the phase. A take that nothing holds leaves the text empty, so the mask disappears.
    if (active) {
        if (m_model->emergencyLatched())
            mask = tr("已急停，点继续恢复");
        else if (m_model->takenOver())
            mask = tr("你已接管，AI 已停手");
        else if (m_model->paused())
            mask = tr("已暂停");
        else if (m_model->phase() == Phase::Composing)
            mask = tr("合成中 %1%").arg(m_model->composePercent());
        else if (m_model->phase() == Phase::Voicing)
            mask = tr("配音中");
    }
    setTextShown(m_mask, mask);
}

void AiLiveView::renderControls(bool active)
{
    const bool emergency = active && m_model->emergencyLatched();
    const bool recordingLive = active && m_model->phase() == Phase::Recording && !m_model->awaitingNextStep();
    QString now;
    QString sub;
    if (!active) {
        now = tr("已结束");
    } else if (emergency) {
        now = tr("已急停 · AI 录制需你确认后继续");
        sub = tr("点「继续」恢复，AI 才能接着录");
    } else {
        // May be null even while active, so the branches below either test it or come after the
        // `!step` case.
        const LiveStep* step = currentStep(m_model);
        const Phase phase = m_model->phase();
        const qint64 elapsed = m_model->currentElapsedMs();
        // A finished take is tested before the phases and also blocks the takeover headline
        // further down.
        const bool stepDone = phase == Phase::Recording && m_model->awaitingNextStep();
        if (stepDone) {
            now = tr("本步已完成，等待下一步");
            if (step)
                sub = tr("第 %1 步 · 已录 %2").arg(m_model->currentStepIndex() + 1).arg(home::clockText(step->contentMs));
        } else if (phase == Phase::Composing) {
            now = tr("AI 正在合成成片");
            sub = QStringLiteral("%1%").arg(m_model->composePercent());
        } else if (phase == Phase::Voicing) {
            now = tr("AI 正在配音");
        } else if (!step) {
            now = tr("AI 正在录制");
            sub = home::clockText(elapsed);
        } else {
            now = tr("AI 正在执行第 %1 步：%2").arg(m_model->currentStepIndex() + 1).arg(plainPeerName(step->title));
            // With a voice-over the time runs against its length: 1500 ms of 3000 ms reads "1.5 /
            // 3.0s". Without one there is no target, so the plain clock is shown.
            sub = step->voiceMs < 1 ? home::clockText(elapsed)
                                    : QStringLiteral("%1 / %2")
                                          .arg(double(elapsed) / 1000.0, 0, 'f', 1)
                                          .arg(ailive::secText(step->voiceMs));
        }
        // A finished take says so even while the user holds the recording.
        if (m_model->takenOver() && !stepDone)
            now = tr("你已接管 · AI 原地等待");
    }
    // A takeover has replaced just the headline, so the elapsed time or percentage stays readable
    // underneath.
    m_now->setText(now);
    setTextShown(m_nowSub, sub);

    const bool takenOver = active && m_model->takenOver();
    m_takeoverButton->setText(takenOver ? tr("交还") : tr("接管"));
    // Stays enabled during a takeover as long as the take runs, because the same button hands
    // control back.
    m_takeoverButton->setEnabled(recordingLive && !emergency);
    m_stopButton->setEnabled(active);

    const bool resumes = active && (m_model->paused() || m_model->emergencyLatched());
    m_pauseButton->setText(resumes ? tr("继续") : tr("暂停"));
    const int kind = resumes ? IconFactory::Kind::Play : IconFactory::Kind::Pause;
    // The kind last drawn is kept as a property, so the icon is built again only on a change. At
    // first the property is unset, which differs from either kind, and the icon is made.
    if (m_pauseButton->property("iconKind") != QVariant(kind)) {
        m_pauseButton->setIcon(
            IconFactory::make(IconFactory::Kind(kind), UiStyle::color(UiStyle::palette().ink), 14));
        m_pauseButton->setProperty("iconKind", kind);
    }
    // An emergency stop can be resumed in any active phase, even between steps. An ordinary pause
    // or resume needs a running take that the user has not taken over.
    m_pauseButton->setEnabled(emergency || (recordingLive && !m_model->takenOver()));
    m_pauseButton->setProperty("resumesEmergency", emergency);
}

} // namespace orvanta
