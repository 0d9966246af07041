/*
 * Builds one row of the review page's list and turns what the user does in it into calls on the
 * page. The constructor lays out the widgets from one segment, and only a markable row gets the
 * action stack, the reasons panel and the failure label. The mark, unmark, reason and note
 * handlers pass m_key to markStep or unmarkStep and do not touch `marked` or `reason` themselves.
 * Those two change in applyMark, and the handlers read them to tell a user's change from one
 * applyMark makes.
 */
#include "ui/library/ReviewStepRow.h"

#include "core/PeerText.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/BeatChip.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/ReviewView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta
{

namespace
{

using services::compose::ReviewReason;
namespace library = services::library;

// A style sheet rule such as [marked="true"] is matched when a widget is polished, so a property
// set later shows only after the widget is taken out of the style and put back.
void repolish(QWidget* w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

} // namespace

// The view must not be null and must outlive the row's use: the handlers and mouseReleaseEvent
// call it unchecked.
ReviewStepRow::ReviewStepRow(const library::ReviewSegment& segment, bool markable, ReviewView* view, QWidget* parent)
    : QFrame(parent)
    , m_key(segment.key)
    , m_view(view)
{
    setObjectName(QStringLiteral("reviewStepRow"));
    setProperty("stepKey", m_key);
    setCursor(Qt::PointingHandCursor);
    // Has the row repainted as the pointer enters and leaves, for the :hover fill in the page's
    // sheet.
    setAttribute(Qt::WA_Hover);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(6);

    // Titles and details come from tutorial files an AI client wrote: plain text throughout.
    // A long title never widens the row: it takes the width it gets, cut at its end, whole in
    // its tooltip.
    m_title = new ElidingLabel(this);
    m_title->setObjectName(QStringLiteral("reviewStepTitle"));
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setToolTipWhenElided(false);
    const QString title = plainPeerName(segment.title);
    m_title->setFullText(title);
    // An empty summary means no detail label is made below, so the detail goes on a second line of
    // the title's tooltip instead of being lost.
    const bool detailInTooltip = segment.summary.isEmpty() && !segment.detail.isEmpty();
    setPlainToolTip(m_title, detailInTooltip ? title + QLatin1Char('\n') + segment.detail : title);
    root->addWidget(m_title);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(8);
    auto* beat = new BeatChip(this);
    beat->setObjectName(QStringLiteral("reviewStepBeat"));
    QFont beatFont = beat->font();
    beatFont.setPixelSize(12);
    beat->setFont(beatFont);
    beat->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    beat->count = segment.number;
    // A step without a voice has voiceMs -1, so 0 still counts as a voice length. Otherwise the
    // chip shows the segment's own length, held at 0 when the end lies before the start: 5000 to
    // 4000 gives 0, not -1000.
    beat->label = segment.voiceMs >= 0 ? library::formatSeconds(segment.voiceMs)
                                       : library::formatClock(std::max<qint64>(0, segment.endMs - segment.startMs));
    // The chip's policy is Fixed, so its size hint decides its width; the layout has to ask for it
    // again after the count and label are assigned.
    beat->updateGeometry();
    facts->addWidget(beat);
    facts->addStretch();
    auto* time = new QLabel(library::formatClock(segment.startMs), this);
    time->setObjectName(QStringLiteral("reviewStepTime"));
    // This fixed width and that of the action stack keep the times in one column, whatever their
    // text or the button shown.
    time->setFixedWidth(56);
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont timeFont = time->font();
    timeFont.setPixelSize(12);
    timeFont.setWeight(QFont::Normal);
    // Qt 6.4 cannot switch on "tnum"; the program's face draws all figures one width already.
    time->setFont(timeFont);
    facts->addWidget(time);
    // On a row that is not markable these members stay null, which is what applyMark and
    // showFailure test.
    if (markable) {
        facts->addSpacing(12);
        m_actions = new QStackedWidget(this);
        m_actions->setObjectName(QStringLiteral("reviewStepActions"));
        m_actions->setFixedWidth(92);
        m_markButton = new QPushButton(ReviewView::tr("标记重录"), m_actions);
        m_markButton->setObjectName(QStringLiteral("reviewMark"));
        m_markButton->setCursor(Qt::PointingHandCursor);
        UiStyle::applyButtonRole(m_markButton, ButtonRole::Secondary, ButtonSize::Small);
        m_unmarkButton = new QPushButton(ReviewView::tr("取消标记"), m_actions);
        m_unmarkButton->setObjectName(QStringLiteral("reviewUnmark"));
        m_unmarkButton->setCursor(Qt::PointingHandCursor);
        UiStyle::applyButtonRole(m_unmarkButton, ButtonRole::Ghost, ButtonSize::Small);
        m_unmarkButton->setIconSize(QSize(14, 14));
        libraryui::bindIcon(m_unmarkButton, IconFactory::X, libraryui::mutedToken, 14);
        m_actions->addWidget(m_markButton);
        m_actions->addWidget(m_unmarkButton);
        facts->addWidget(m_actions);
    }
    root->addLayout(facts);

    if (!segment.summary.isEmpty()) {
        auto* detail = new QLabel(segment.summary, this);
        detail->setObjectName(QStringLiteral("reviewStepDetail"));
        // By default QLabel guesses the format, and a text that looks like HTML would be drawn as
        // rich text.
        detail->setTextFormat(Qt::PlainText);
        detail->setWordWrap(true);
        setPlainToolTip(detail, segment.detail);
        root->addWidget(detail);
    }

    if (markable) {
        m_reasons = new QWidget(this);
        m_reasons->setObjectName(QStringLiteral("reviewStepReasons"));
        auto* panel = new QVBoxLayout(m_reasons);
        panel->setContentsMargins(0, 2, 0, 0);
        panel->setSpacing(8);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        auto* group = new QButtonGroup(m_reasons);
        // Checking one reason unchecks the last, and a click on the checked one cannot clear it,
        // so a marked step keeps a reason.
        group->setExclusive(true);
        for (ReviewReason r : { ReviewReason::Pic, ReviewReason::Say, ReviewReason::Slow }) {
            auto* button = new QPushButton(services::compose::reviewReasonLabel(r), m_reasons);
            button->setObjectName(QStringLiteral("reviewReason_%1").arg(services::compose::reviewReasonKey(r)));
            button->setCheckable(true);
            button->setCursor(Qt::PointingHandCursor);
            group->addButton(button);
            m_reasonButtons.insert(r, button);
            buttons->addWidget(button);
        }
        buttons->addStretch();
        panel->addLayout(buttons);
        m_note = new QLineEdit(m_reasons);
        m_note->setObjectName(QStringLiteral("reviewNote"));
        m_note->setPlaceholderText(ReviewView::tr("备注（可选）"));
        panel->addWidget(m_note);
        root->addWidget(m_reasons);
        m_reasons->hide();
        m_failure = new QLabel(this);
        m_failure->setObjectName(QStringLiteral("reviewStepFailure"));
        m_failure->setTextFormat(Qt::PlainText);
        m_failure->setWordWrap(true);
        UiStyle::bindStyleSheet(m_failure,
            [] { return QStringLiteral("QLabel { color:%1; font-size:12px; }").arg(UiStyle::palette().danger); });
        root->addWidget(m_failure);
        m_failure->hide();

        // A new mark starts as Pic without a note; the reasons panel, shown once the mark is
        // applied, is where both are changed.
        connect(m_markButton, &QPushButton::clicked, this,
            [this] { m_view->markStep(m_key, ReviewReason::Pic, QString()); });
        for (auto it = m_reasonButtons.cbegin(); it != m_reasonButtons.cend(); ++it) {
            const ReviewReason r = it.key();
            // On the checked state, so a screen reader's toggle acts as a click.
            connect(it.value(), &QPushButton::toggled, this, [this, r](bool on) {
                // With Say stored, a click on Slow toggles Say off, which is ignored, then Slow
                // on, which differs from `reason` and is sent with the note as typed so far. When
                // applyMark checks a button, `reason` already equals r and nothing is sent.
                if (on && (!marked || reason != r))
                    m_view->markStep(m_key, r, m_note->text().trimmed());
            });
        }
        // Leaving the field ends the edit as Return does. The test on `marked` keeps a field that
        // loses focus because its panel is hidden after an unmark from marking the step again.
        connect(m_note, &QLineEdit::editingFinished, this, [this] {
            if (marked)
                m_view->markStep(m_key, reason, m_note->text().trimmed());
        });
        connect(m_unmarkButton, &QPushButton::clicked, this, [this] { m_view->unmarkStep(m_key); });
    }
}

void ReviewStepRow::applyMark(bool isMarked, ReviewReason markReason, const QString& noteText)
{
    // Both are stored before any widget changes: setChecked and setVisible below can set off the
    // handlers above, which compare against these values.
    marked = isMarked;
    reason = markReason;
    setProperty("marked", marked);
    if (m_failure)
        m_failure->hide();
    if (m_actions) {
        m_actions->setCurrentWidget(marked ? m_unmarkButton : m_markButton);
        m_reasons->setVisible(marked);
        if (marked) {
            // A reason without a button gives null here and leaves the checked button as it was.
            if (QPushButton* button = m_reasonButtons.value(reason))
                button->setChecked(true);
            if (!m_note->hasFocus())
                m_note->setText(noteText);
        }
    }
    repolish(this);
}

void ReviewStepRow::showFailure(const QString& text)
{
    if (!m_failure)
        return;
    m_failure->setText(text);
    m_failure->show();
}

// The row and its title each carry the property because the sheet has a rule for each: the fill on
// the row, the bold weight on the title. Each is polished again for its own rule.
void ReviewStepRow::setCurrent(bool current)
{
    setProperty("current", current);
    m_title->setProperty("current", current);
    repolish(this);
    repolish(m_title);
}

// The property is the only store of this state; before the first setCurrent it is unset and reads
// as false.
bool ReviewStepRow::isCurrent() const
{
    return property("current").toBool();
}

// Only a left button let go inside the row seeks, so dragging off the row before release cancels
// the click.
void ReviewStepRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The start time is looked up by key in the page's present segments, not kept in the row;
        // a key no longer among them seeks nowhere.
        for (const library::ReviewSegment& segment : m_view->segments()) {
            if (segment.key == m_key)
                m_view->seekTo(segment.startMs);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace orvanta
