/*
 * Shows one step of a live recording as a small tree of labels and a thin bar, and supplies the
 * style rules that colour it. render() works everything out again from the step and its context:
 * the status is first overridden by a latch or pause, then turned into badge words and a look
 * name. setLook() stores look names as dynamic properties, which the selectors in stepRowsSheet()
 * match, so the strings on both sides must stay the same. The narration label and the bar are
 * built on first need and afterwards only hidden or shown, so their pointers may be null.
 */
#include "ui/main/home/AiLiveStepRow.h"

#include "ui/kit/UiStyle.h"
#include "ui/main/home/HomeTypes.h"
#include "ui/main/model/AiLiveModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta {

namespace ailive {

    // The clamp comes before the division, so -200 gives "0.0s", while 1500 gives "1.5s".
    QString secText(qint64 ms)
    {
        return QStringLiteral("%1s").arg(double(std::max<qint64>(ms, 0)) / 1000.0, 0, 'f', 1);
    }

    // Looks without a selector of their own, such as "plain" or the bar's "done", fall back to the
    // base rule for that object name.
    QString stepRowsSheet()
    {
        const Palette& p = UiStyle::palette();
        const QString recSoft = UiStyle::mode() == ThemeMode::Dark ? QStringLiteral("rgba(255,90,74,0.14)")
                                                                   : QStringLiteral("#FBE9E7");
        // The first arg() call fills the nine lowest markers, %1 to %9, in one pass and the second
        // fills %10 to %15. A new colour has to be added at the matching position in these lists,
        // or the later ones shift to the wrong rules.
        return QStringLiteral(
            "QWidget#aiLiveStepsHost { background:transparent; }"
            "QFrame#aiLiveStepRow { background:transparent; border:none; border-radius:8px; }"
            "QFrame#aiLiveStepRow[current=\"true\"] { background:%1; }"
            "QLabel#aiLiveStepNum { background:%2; color:%3; border-radius:11px; font-size:12px; font-weight:700; }"
            "QLabel#aiLiveStepNum[look=\"recorded\"] { background:%4; color:%5; }"
            "QLabel#aiLiveStepNum[look=\"current\"] { background:%6; color:%7; }"
            "QLabel#aiLiveStepTitle { font-weight:400; }"
            "QLabel#aiLiveStepTitle[look=\"current\"] { font-weight:700; }"
            "QLabel#aiLiveStepBadge { background:%2; color:%3; border-radius:10px; padding:1px 8px; font-size:12px; }"
            "QLabel#aiLiveStepBadge[look=\"recorded\"] { background:%4; color:%5; }"
            "QLabel#aiLiveStepBadge[look=\"recording\"] { background:%8; color:%9; }"
            "QLabel#aiLiveStepBadge[look=\"warning\"] { background:%10; color:%11; }"
            "QLabel#aiLiveStepNarration { color:%3; }"
            "QLabel#aiLiveStepBeat { background:%12; color:%13; border-radius:10px; padding:1px 8px; font-size:12px; }"
            "QProgressBar#aiLiveStepProgress { background:%14; border:none; border-radius:2px; }"
            "QProgressBar#aiLiveStepProgress::chunk { background:%5; border-radius:2px; }"
            "QProgressBar#aiLiveStepProgress[look=\"live\"]::chunk { background:%9; }"
            "QProgressBar#aiLiveStepProgress[look=\"held\"]::chunk { background:%15; }"
            "QLabel#aiLiveStepNums { color:%3; font-size:12px; }")
            .arg(p.selectedFill, p.surface2, p.muted, p.successSoft, p.success, p.gold, p.onGold, recSoft, p.rec)
            .arg(p.warningSoft, p.warning, p.goldSoft, p.goldText, p.surface3, p.faint);
    }

} // namespace ailive

namespace {

    // The badge's status: a recording step shows the latch or the pause over its own status.
    QString effectiveStatus(const QString& status, const ailive::RowContext& context)
    {
        // Only a recording step can be overridden; a recorded or voiced one keeps its own status
        // while the run is paused or latched.
        if (status != QLatin1String("recording"))
            return status;
        // Tested before the pause, so a run that is both latched and paused shows "emergency".
        if (context.emergencyLatched)
            return QStringLiteral("emergency");
        if (context.paused)
            return QStringLiteral("paused");
        return status;
    }

    // Expects the result of effectiveStatus(), since "emergency" and "paused" come from there. An
    // empty or unknown status ends at the last line and reads like a step that has no voice-over
    // yet.
    QString badgeText(const QString& status)
    {
        if (status == QLatin1String("recorded"))
            return AiLiveStepRow::tr("已录");
        if (status == QLatin1String("recording"))
            return AiLiveStepRow::tr("录制中");
        if (status == QLatin1String("emergency"))
            return AiLiveStepRow::tr("已急停");
        if (status == QLatin1String("paused"))
            return AiLiveStepRow::tr("已暂停");
        if (status == QLatin1String("voiced"))
            return AiLiveStepRow::tr("已配音");
        if (status == QLatin1String("needs_retake"))
            return AiLiveStepRow::tr("待重录");
        return AiLiveStepRow::tr("待配音");
    }

    QString badgeLook(const QString& status)
    {
        // These two statuses double as look names in the sheet, so they are passed through
        // unchanged.
        if (status == QLatin1String("recorded") || status == QLatin1String("recording"))
            return status;
        if (status == QLatin1String("needs_retake") || status == QLatin1String("paused")
            || status == QLatin1String("emergency"))
            return QStringLiteral("warning");
        return QStringLiteral("plain");
    }

    // "1.5 / 3.0s", or the clock when the step has no voice-over.
    QString timeAgainstVoice(qint64 ms, qint64 voiceMs)
    {
        // Anything under 1 ms counts as no voice-over, the same limit render() uses.
        if (voiceMs < 1)
            return home::clockText(ms);
        return QStringLiteral("%1 / %2").arg(double(ms) / 1000.0, 0, 'f', 1).arg(ailive::secText(voiceMs));
    }

    // The object name ties the label to its rules in the sheet; the parent owns the label.
    QLabel* plainLabel(const char* name, QWidget* parent)
    {
        auto* label = new QLabel(parent);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText); // step titles and narration come from the AI client
        return label;
    }

} // namespace

AiLiveStepRow::AiLiveStepRow(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("aiLiveStepRow"));
    // Set before the first render, so a row that starts out as not current needs no repolish for
    // it.
    setProperty("current", false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(4);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    m_num = plainLabel("aiLiveStepNum", this);
    m_num->setAlignment(Qt::AlignCenter);
    m_num->setFixedSize(22, 22);
    m_title = plainLabel("aiLiveStepTitle", this);
    m_badge = plainLabel("aiLiveStepBadge", this);
    head->addWidget(m_num);
    head->addWidget(m_title, 1);
    head->addWidget(m_badge);
    layout->addLayout(head);

    // Starts with the beat label at 0 and the stretch at 1; ensureProgress() relies on these
    // positions when it inserts between them.
    m_beatLine = new QHBoxLayout;
    m_beatLine->setSpacing(8);
    m_beat = plainLabel("aiLiveStepBeat", this);
    m_beatLine->addWidget(m_beat);
    m_beatStretch = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_beatLine->addSpacerItem(m_beatStretch);
    layout->addLayout(m_beatLine);
}

// Qt evaluates property selectors when a widget is polished, so a changed property shows only
// after the unpolish and polish. That is costly, hence the early return for an equal value.
void AiLiveStepRow::setLook(QWidget* widget, const char* name, const QVariant& value)
{
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void AiLiveStepRow::ensureNarration()
{
    if (m_narration)
        return;
    m_narration = plainLabel("aiLiveStepNarration", this);
    m_narration->setWordWrap(true);
    // Applies the style sheet's font now; otherwise the height below would be measured with the
    // font from before polishing.
    m_narration->ensurePolished();
    // Caps the narration at two lines plus 2 px: a line spacing of 18 gives 38. Longer text is cut
    // off, so one step can't push the others far down the list.
    m_narration->setMaximumHeight(m_narration->fontMetrics().lineSpacing() * 2 + 2);
    // Under the head line, before the beat line.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, m_narration);
}

// Makes the bar and its numbers together, so a non-null m_progress also vouches for m_nums.
void AiLiveStepRow::ensureProgress()
{
    if (m_progress)
        return;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("aiLiveStepProgress"));
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_nums = plainLabel("aiLiveStepNums", this);
    // Puts the bar at 1 and the numbers at 2, which moves the stretch to the end of the line.
    m_beatLine->insertWidget(1, m_progress, 1);
    m_beatLine->insertWidget(2, m_nums);
}

void AiLiveStepRow::render(int index, const LiveStep& step, const ailive::RowContext& context)
{
    const bool current = context.current;
    const bool recorded = step.status == QLatin1String("recorded");
    setLook(this, "current", current);
    setLook(this, "stepStatus", step.status);

    m_num->setText(QString::number(index + 1));
    setLook(m_num, "look", current ? QStringLiteral("current") : recorded ? QStringLiteral("recorded") : QStringLiteral("plain"));
    m_title->setText(step.title.isEmpty() ? step.id : step.title);
    setLook(m_title, "look", current ? QStringLiteral("current") : QStringLiteral("plain"));
    // Badge text and look both use the overridden status, while the number and the bar go by the
    // step's own status.
    const QString status = effectiveStatus(step.status, context);
    m_badge->setText(badgeText(status));
    setLook(m_badge, "look", badgeLook(status));

    // Only the current row shows its narration; when the run moves on, the label is hidden but
    // kept for later.
    const bool narrated = current && !step.narration.isEmpty();
    if (narrated) {
        ensureNarration();
        m_narration->setText(step.narration);
    }
    if (m_narration)
        m_narration->setVisible(narrated);

    // The current row has a beat line even without a voice-over and then says so; other rows
    // without one drop the line.
    const bool beatLine = current || step.voiceMs >= 1;
    m_beat->setVisible(beatLine);
    m_beat->setText(step.voiceMs < 1 ? tr("未配音") : ailive::secText(step.voiceMs));

    // A recorded row without a voice-over fails beatLine unless it is current, so a row that isn't
    // current gets past here only with voiceMs of at least 1.
    const bool measured = beatLine && (current || recorded);
    if (measured) {
        ensureProgress();
        int value = 1000;
        // The current row relies on context.progress being within 0..1: 0.25 gives 250. A recorded
        // row compares its content with its voice-over: 1500 of 2000 ms gives 750, and 2500 of
        // 2000 ms is clamped to 1000.
        if (current)
            value = int(context.progress * 1000);
        else if (step.voiceMs >= 1)
            value = int(std::clamp(double(step.contentMs) / double(step.voiceMs), 0.0, 1.0) * 1000);
        m_progress->setValue(value);
        // A recorded row is "done" whatever the run is doing; takeover and pause turn only the
        // current row's bar to "held".
        setLook(m_progress, "look",
            !current                                  ? QStringLiteral("done")
                : context.takenOver || context.paused ? QStringLiteral("held")
                                                      : QStringLiteral("live"));
        m_nums->setText(timeAgainstVoice(current ? context.elapsedMs : step.contentMs, step.voiceMs));
    }
    // A row that was never measured has neither widget, and one that stops being measured hides
    // both.
    if (m_progress) {
        m_progress->setVisible(measured);
        m_nums->setVisible(measured);
    }
    // Without the bar the stretch keeps the beat label at its own width.
    const QSizePolicy::Policy stretch = measured ? QSizePolicy::Fixed : QSizePolicy::Expanding;
    // A spacer item doesn't tell its layout about a size change, so the line must be invalidated
    // by hand. The comparison avoids a new layout pass on each render.
    if (m_beatStretch->sizePolicy().horizontalPolicy() != stretch) {
        m_beatStretch->changeSize(0, 0, stretch, QSizePolicy::Minimum);
        m_beatLine->invalidate();
    }
}

} // namespace orvanta
