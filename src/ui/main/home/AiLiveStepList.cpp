/*
 * Paints the live view's steps as one widget, without a child widget per row. rowLook turns a step
 * and the live context into a finished RowLook of texts, look names and numbers, and the painting
 * works from that alone. setRows compares new looks with the stored ones and either repaints the
 * changed rows or, when a height may differ, lays everything out again. m_tops holds the row
 * positions for the current width and must be rebuilt whenever rows, width or fonts change.
 * rowHeight and paintRow describe the same geometry and have to be changed together.
 */
#include "ui/main/home/AiLiveStepList.h"

#include "core/PeerText.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/home/HomeTypes.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvanta {

namespace {

    constexpr int kPadding = 12;   // inside a row, all four sides
    constexpr int kLineGap = 4;    // between a row's lines
    constexpr int kRowGap = 8;     // between two rows
    constexpr int kHeadHeight = 22; // the number's circle
    constexpr int kPillPadding = 8; // left and right of a badge's text

    // Free functions have no tr() of their own; going through the class puts their texts in its
    // translation context.
    QString stepListTr(const char* text)
    {
        return AiLiveStepList::tr(text);
    }

    // The badge's status: a recording step shows the latch or the pause over its own status.
    QString effectiveStatus(const QString& status, const ailive::RowContext& context)
    {
        // The latch and the pause concern the running take, so a step with another status keeps
        // its own badge. The latch wins when both are set.
        if (status != QLatin1String("recording"))
            return status;
        if (context.emergencyLatched)
            return QStringLiteral("emergency");
        if (context.paused)
            return QStringLiteral("paused");
        return status;
    }

    // Expects the result of effectiveStatus. A status not listed here falls through to the text
    // for a step still waiting for its voice-over.
    QString badgeText(const QString& status)
    {
        if (status == QLatin1String("recorded"))
            return stepListTr("已录");
        if (status == QLatin1String("recording"))
            return stepListTr("录制中");
        if (status == QLatin1String("emergency"))
            return stepListTr("已急停");
        if (status == QLatin1String("paused"))
            return stepListTr("已暂停");
        if (status == QLatin1String("voiced"))
            return stepListTr("已配音");
        if (status == QLatin1String("needs_retake"))
            return stepListTr("待重录");
        return stepListTr("待配音");
    }

    QString badgeLook(const QString& status)
    {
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
        if (voiceMs < 1)
            return home::clockText(ms);
        return QStringLiteral("%1 / %2").arg(double(ms) / 1000.0, 0, 'f', 1).arg(ailive::secText(voiceMs));
    }

    struct Colours {
        QColor fill;
        QColor text;
    };

    // A text on a rounded pill, `padding` left and right of it and one pixel above and below.
    void paintPill(QPainter& painter, const QRectF& rect, const Colours& colours, const QString& text)
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.fill);
        // Capped at 10: a pill 18 pixels high gets radius 9 and fully round ends, while the
        // 22-pixel number circle gets 10, just short of a true circle.
        const double radius = std::min(10.0, rect.height() / 2);
        painter.drawRoundedRect(rect, radius, radius);
        painter.setPen(colours.text);
        painter.drawText(rect, Qt::AlignCenter, text);
    }

} // namespace

namespace ailive {

    // Negative times count as zero; 1500 gives "1.5s".
    QString secText(qint64 ms)
    {
        return QStringLiteral("%1s").arg(double(std::max<qint64>(ms, 0)) / 1000.0, 0, 'f', 1);
    }

    // setRows repaints a row only if this says it changed. A field added to RowLook must be
    // compared here too, or its changes would stay off the screen.
    bool RowLook::operator==(const RowLook& o) const
    {
        return number == o.number && stepStatus == o.stepStatus && current == o.current && numberLook == o.numberLook
            && title == o.title && badge == o.badge && badgeLook == o.badgeLook && narration == o.narration
            && beatShown == o.beatShown && beat == o.beat && measured == o.measured && progress == o.progress
            && progressLook == o.progressLook && nums == o.nums;
    }

    // Fills the look from top to bottom and returns early when the lower parts are not shown,
    // leaving their fields at the defaults.
    RowLook rowLook(int index, const LiveStep& step, const RowContext& context)
    {
        RowLook look;
        const bool current = context.current;
        const bool recorded = step.status == QLatin1String("recorded");
        look.number = index + 1;
        look.stepStatus = step.status;
        look.current = current;
        // Being current outranks being recorded, so a step under retake still stands out as the
        // current one.
        look.numberLook = current ? QStringLiteral("current") : recorded ? QStringLiteral("recorded") : QStringLiteral("plain");
        // A step without a title is listed under its id.
        look.title = plainPeerName(step.title.isEmpty() ? step.id : step.title);
        const QString status = effectiveStatus(step.status, context);
        look.badge = badgeText(status);
        look.badgeLook = badgeLook(status);
        if (current)
            look.narration = step.narration;
        // The current step has its beat line even without a voice-over, and the pill then says so
        // in words.
        look.beatShown = current || step.voiceMs >= 1;
        if (!look.beatShown)
            return look;
        look.beat = step.voiceMs < 1 ? stepListTr("未配音") : secText(step.voiceMs);
        look.measured = current || recorded;
        if (!look.measured)
            return look;
        // Progress is kept in thousandths. A finished step with 1500 ms of content against 3000 ms
        // of voice gets 500, and a longer one stops at 1000. Without a voice-over there is nothing
        // to divide by, so the bar is simply full.
        if (current)
            look.progress = int(context.progress * 1000);
        else if (step.voiceMs < 1)
            look.progress = 1000;
        else
            look.progress = int(std::clamp(double(step.contentMs) / double(step.voiceMs), 0.0, 1.0) * 1000);
        look.progressLook = !current                                  ? QStringLiteral("done")
            : context.takenOver || context.paused ? QStringLiteral("held")
                                                  : QStringLiteral("live");
        // The running step shows its live clock, a recorded one the length it ended with.
        look.nums = timeAgainstVoice(current ? context.elapsedMs : step.contentMs, step.voiceMs);
        return look;
    }

} // namespace ailive

AiLiveStepList::AiLiveStepList(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("aiLiveStepList"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Layouts consult heightForWidth only when the policy carries this flag; the narration's
    // wrapping makes the height depend on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    makeFonts();
    // A repaint is enough, as colours are looked up while painting and heights do not depend on
    // the theme.
    UiStyle::onThemeChanged(this, [this] { update(); });
}

// The fonts derive from the widget's own font with fixed pixel sizes, so they are made again when
// that font changes. The braces fill Fonts by position, which ties this list to the order of its
// members.
void AiLiveStepList::makeFonts()
{
    const auto sized = [this](int pixels, bool bold) {
        QFont f = font();
        f.setPixelSize(pixels);
        f.setWeight(bold ? QFont::Bold : QFont::Normal);
        return f;
    };
    m_fonts = Fonts { sized(13, false), sized(13, true), sized(12, false), sized(12, true), sized(13, false) };
}

void AiLiveStepList::setRows(const QList<ailive::RowLook>& rows)
{
    bool sameHeights = rows.size() == m_rows.size();
    QRegion dirty;
    // Stops at the first row whose height may differ, since everything is then laid out and
    // repainted anyway.
    for (qsizetype i = 0; sameHeights && i < rows.size(); ++i) {
        const ailive::RowLook& was = m_rows.at(i);
        const ailive::RowLook& now = rows.at(i);
        if (was == now)
            continue;
        // These are the two fields rowHeight reads. A new one that affects the height has to be
        // compared here as well.
        sameHeights = was.narration == now.narration && was.beatShown == now.beatShown;
        // The old positions still hold here, because a region gathered in this loop is used only
        // if no height changed.
        dirty += rowRect(int(i));
    }
    // Stored before layoutRows, which measures m_rows.
    m_rows = rows;
    if (!sameHeights) {
        layoutRows();
        // Makes the parent layout ask for the height again.
        updateGeometry();
        update();
    } else if (!dirty.isEmpty()) {
        update(dirty);
    }
}

QRect AiLiveStepList::rowRect(int index) const
{
    // m_tops has one entry more than there are rows, the end of the last one, so a valid index
    // needs a successor. Anything else gives an empty rectangle.
    if (index < 0 || index + 1 >= m_tops.size())
        return {};
    return QRect(0, m_tops.at(index), width(), m_tops.at(index + 1) - m_tops.at(index) - kRowGap);
}

int AiLiveStepList::narrationHeight(const QString& text, int width) const
{
    const QFontMetrics metrics(m_fonts.narration);
    // The very tall box lets the text wrap freely at this width. The result is then limited to two
    // lines plus 2 pixels: with a line spacing of 18, five lines measure 90 and are cut to 38.
    const int wrapped = metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text).height();
    return std::min(wrapped, metrics.lineSpacing() * 2 + 2);
}

// Must add up the same parts paintRow draws. A row with just its head line takes 12 + 22 + 12 = 46
// pixels.
int AiLiveStepList::rowHeight(const ailive::RowLook& row, int width) const
{
    int height = kPadding + kHeadHeight + kPadding;
    if (!row.narration.isEmpty())
        height += kLineGap + narrationHeight(row.narration, width - 2 * kPadding);
    if (row.beatShown)
        height += kLineGap + QFontMetrics(m_fonts.small).height() + 2;
    return height;
}

void AiLiveStepList::layoutRows()
{
    m_tops.clear();
    int top = 0;
    for (const ailive::RowLook& row : m_rows) {
        m_tops.append(top);
        top += rowHeight(row, width()) + kRowGap;
    }
    // The closing entry from which rowRect gets the last row's height. Two rows of 46 give 0, 54
    // and 108.
    m_tops.append(top);
}

bool AiLiveStepList::hasHeightForWidth() const
{
    return true;
}

// Measures for the width asked about and leaves m_tops alone, as a layout may try widths the
// widget does not have yet.
int AiLiveStepList::heightForWidth(int width) const
{
    int height = 0;
    for (const ailive::RowLook& row : m_rows)
        height += rowHeight(row, width) + kRowGap;
    // No gap follows the last row; without rows the subtraction would give -8, hence the floor at
    // zero.
    return std::max(0, height - kRowGap);
}

QSize AiLiveStepList::sizeHint() const
{
    return QSize(300, heightForWidth(300));
}

QSize AiLiveStepList::minimumSizeHint() const
{
    return QSize(0, 0);
}

void AiLiveStepList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can wrap the narration differently and move the rows below it.
    layoutRows();
}

void AiLiveStepList::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        makeFonts();
        layoutRows();
        updateGeometry();
        update();
    }
}

void AiLiveStepList::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_rows.size(); ++i) {
        const QRect rect = rowRect(i);
        if (rect.bottom() < event->rect().top())
            continue;
        // Rows lie in rising order, so nothing after this one can touch the exposed area.
        if (rect.top() > event->rect().bottom())
            break;
        paintRow(painter, m_rows.at(i), rect);
    }
}

void AiLiveStepList::paintRow(QPainter& painter, const ailive::RowLook& row, const QRect& rect) const
{
    const Palette& p = UiStyle::palette();
    const auto c = [](const QString& token) { return UiStyle::color(token); };
    if (row.current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c(p.selectedFill));
        painter.drawRoundedRect(QRectF(rect), 8, 8);
    }
    const int left = rect.left() + kPadding;
    // QRect::right() is the last pixel inside, so one is added to get the edge: a row 300 wide
    // ends at 288 after the padding.
    const int right = rect.right() + 1 - kPadding;
    int y = rect.top() + kPadding;
    const QFontMetrics small(m_fonts.small);
    const int pillHeight = small.height() + 2;

    // Head line: the number, the title and the status badge.
    const Colours number = row.numberLook == QLatin1String("current") ? Colours { c(p.gold), c(p.onGold) }
        : row.numberLook == QLatin1String("recorded")                 ? Colours { c(p.successSoft), c(p.success) }
                                                                      : Colours { c(p.surface2), c(p.muted) };
    painter.setFont(m_fonts.smallBold);
    paintPill(painter, QRectF(left, y, kHeadHeight, kHeadHeight), number, QString::number(row.number));

    Colours badge { c(p.surface2), c(p.muted) };
    if (row.badgeLook == QLatin1String("recorded"))
        badge = { c(p.successSoft), c(p.success) };
    else if (row.badgeLook == QLatin1String("recording"))
        badge = { UiStyle::mode() == ThemeMode::Dark ? QColor(255, 90, 74, 36) : QColor(0xFB, 0xE9, 0xE7), c(p.rec) };
    else if (row.badgeLook == QLatin1String("warning"))
        badge = { c(p.warningSoft), c(p.warning) };
    // Measured in the small font, which is set on the painter before the text is drawn; the two
    // must match or the text would not fit its pill.
    const int badgeWidth = small.horizontalAdvance(row.badge) + 2 * kPillPadding;
    const QRectF badgeRect(right - badgeWidth, y + (kHeadHeight - pillHeight) / 2.0, badgeWidth, pillHeight);
    painter.setFont(m_fonts.small);
    paintPill(painter, badgeRect, badge, row.badge);

    const QFont& titleFont = row.current ? m_fonts.titleBold : m_fonts.title;
    const int titleLeft = left + kHeadHeight + 8;
    // The title gets what the circle and the badge leave over. In a row 300 wide with a 50-pixel
    // badge it runs from 42 for 188 pixels, and longer titles are elided.
    const int titleWidth = int(badgeRect.left()) - 8 - titleLeft;
    painter.setFont(titleFont);
    painter.setPen(c(p.ink));
    painter.drawText(QRect(titleLeft, y, titleWidth, kHeadHeight), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont).elidedText(row.title, Qt::ElideRight, std::max(0, titleWidth)));
    y += kHeadHeight;

    if (!row.narration.isEmpty()) {
        y += kLineGap;
        // The same width rowHeight used, so the height matches the space reserved.
        const int height = narrationHeight(row.narration, right - left);
        painter.save();
        // Cuts off the lines beyond the allowed two. The save and restore around it keep the clip
        // from reaching the beat line.
        painter.setClipRect(QRect(left, y, right - left, height));
        painter.setFont(m_fonts.narration);
        painter.setPen(c(p.muted));
        painter.drawText(QRect(left, y, right - left, height), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, row.narration);
        painter.restore();
        y += height;
    }

    if (!row.beatShown)
        return;
    y += kLineGap;
    painter.setFont(m_fonts.small);
    const int beatWidth = small.horizontalAdvance(row.beat) + 2 * kPillPadding;
    paintPill(painter, QRectF(left, y, beatWidth, pillHeight), { c(p.goldSoft), c(p.goldText) }, row.beat);
    if (!row.measured)
        return;
    const int numsWidth = small.horizontalAdvance(row.nums);
    painter.setPen(c(p.muted));
    painter.drawText(QRect(right - numsWidth, y, numsWidth, pillHeight), Qt::AlignRight | Qt::AlignVCenter, row.nums);
    // The bar fills the space between the beat pill and the times, 8 pixels from each, and shrinks
    // to nothing in a narrow row instead of getting a negative width.
    const QRectF bar(left + beatWidth + 8, y + (pillHeight - 4) / 2.0, std::max(0, right - numsWidth - 8 - (left + beatWidth + 8)), 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c(p.surface3));
    painter.drawRoundedRect(bar, 2, 2);
    const QColor chunk = row.progressLook == QLatin1String("live") ? c(p.rec)
        : row.progressLook == QLatin1String("held")                ? c(p.faint)
                                                                   : c(p.success);
    // At zero no chunk is drawn. Otherwise the thousandths scale the width: 500 on a bar of 130
    // pixels fills 65.
    if (row.progress > 0) {
        painter.setBrush(chunk);
        painter.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(bar.width() * row.progress / 1000.0, bar.height())), 2, 2);
    }
}

} // namespace orvanta
