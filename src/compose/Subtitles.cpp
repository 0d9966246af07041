/*
 * Turns narration text into timed subtitle cues, and the step timeline into chapters, together
 * with their text formats. Text is split into sentences and clauses, clauses are joined into lines
 * of limited width, and lines that are still too wide are cut evenly. Cues follow the word timings
 * when their characters match the text one for one, and otherwise share the step's duration by
 * line width. That match depends on the same content count being applied to words, text and lines,
 * so a change to what counts as content affects all three.
 */
#include "compose/Subtitles.h"

#include "compose/StepPlanner.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace orvanta::services::compose
{

namespace
{

// Measured in full-width characters, so a line holds 18 Chinese characters or 36 Latin letters.
constexpr double kCueLineWidth = 18.0;

const QString kSentenceEnds = QStringLiteral("。！？；!?…");
// The ASCII full stop is in neither break list, so a number such as 3.5 is not split.
const QString kClauseBreaks = QStringLiteral("，、：,");
// The marks ！ and ？ are not in this list, so a line keeps them at its end while commas and full
// stops are dropped.
const QString kTailMarks = QStringLiteral("，。、；：,.;:… ");

const QString kDefaultForceStyle = QStringLiteral("FontName=Microsoft YaHei,FontSize=15,PrimaryColour=&H00FFFFFF,"
                                                  "OutlineColour=&H00000000,BorderStyle=1,Outline=1.2,Shadow=0,"
                                                  "MarginV=18,WrapStyle=2");

bool isSpaceUnit(QChar c)
{
    const ushort u = c.unicode();
    if ((u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0)
        return true;
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Decides which UTF-16 units are matched with word timings. Each half of a surrogate pair counts,
// so such a character counts as two, in the words and in the text alike; spaces, punctuation and
// symbols do not count.
bool isContent(QChar c)
{
    if (c.isSurrogate())
        return true;
    if (isSpaceUnit(c))
        return false;
    switch (c.category()) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return false;
    default:
        return true;
    }
}

int contentCount(const QString& text)
{
    return int(std::count_if(text.cbegin(), text.cend(), isContent));
}

// An empty text also passes, since it has no content unit.
bool isPunctOnly(const QString& text)
{
    return std::none_of(text.cbegin(), text.cend(), isContent);
}

bool isSentenceEnd(QChar c)
{
    return kSentenceEnds.contains(c);
}

bool isClauseBreak(QChar c)
{
    return kClauseBreaks.contains(c);
}

QString stripTail(const QString& text)
{
    QString t = text.trimmed();
    while (!t.isEmpty() && kTailMarks.contains(t.back()))
        t.chop(1);
    return t.trimmed();
}

// A surrogate pair is one unit wide in total: the high half lies above 0x2E7F and counts 1.0, the
// low half 0.
double unitWidth(QChar c)
{
    if (c.isLowSurrogate())
        return 0.0;
    return c.unicode() > 0x2E7F ? 1.0 : 0.5;
}

// Appends a run of marks to the clause before it: the current sentence's last clause, else the
// last finished sentence's, else as a clause of its own.
void attachMarks(const QString& marks, QStringList& clauses, QList<QStringList>& sentences)
{
    if (!clauses.isEmpty())
        clauses.last() += marks;
    else if (!sentences.isEmpty() && !sentences.last().isEmpty())
        sentences.last().last() += marks;
    else
        clauses.append(marks);
}

// Returns each sentence as its clauses, with their closing marks kept: "打开设置，点击保存。好！" gives
// "打开设置，" and "点击保存。" in one sentence and "好！" in the next.
QList<QStringList> sentencesOf(const QString& text)
{
    const QString simple = text.simplified();
    QList<QStringList> sentences;
    QStringList clauses;
    QString buffer;
    for (const QChar c : simple) {
        buffer += c;
        if (!isClauseBreak(c) && !isSentenceEnd(c))
            continue;
        if (!isPunctOnly(buffer)) {
            clauses.append(buffer);
            if (isSentenceEnd(c)) {
                sentences.append(clauses);
                clauses.clear();
            }
        } else {
            // Only marks have gathered since the last break, as with the second mark of "真的？！";
            // they go back to the clause before them instead of starting a line.
            attachMarks(buffer, clauses, sentences);
        }
        buffer.clear();
    }
    // Text after the last break mark still forms a clause, so narration without a closing mark is
    // not lost.
    if (!buffer.trimmed().isEmpty()) {
        if (!isPunctOnly(buffer))
            clauses.append(buffer);
        else
            attachMarks(buffer, clauses, sentences);
    }
    if (!clauses.isEmpty())
        sentences.append(clauses);
    return sentences;
}

// Fills lines greedily within a sentence and starts a new line at each sentence. A single clause
// wider than the limit passes through unchanged and is left for the even cut.
QStringList joinClauses(const QList<QStringList>& sentences, double maxWidth)
{
    QStringList lines;
    for (const QStringList& sentence : sentences) {
        QString current;
        for (const QString& raw : sentence) {
            const QString clause = raw.trimmed();
            if (clause.isEmpty())
                continue;
            if (current.isEmpty()) {
                current = clause;
                continue;
            }
            const QString candidate = current + clause;
            // The closing mark is ignored in the measurement because it is stripped later; the
            // stored line keeps it, since it becomes an inner mark if another clause follows.
            if (subtitleWidth(stripTail(candidate)) <= maxWidth) {
                current = candidate;
            } else {
                lines.append(current);
                current = clause;
            }
        }
        if (!current.isEmpty())
            lines.append(current);
    }
    return lines;
}

// Cuts a line wider than maxWidth into pieces of about equal width, never inside a surrogate
// pair.
QStringList cutEvenly(const QString& t, double w, double maxWidth)
{
    const int n = int(std::ceil(w / maxWidth));
    if (n < 2)
        return { t };
    // For a width of 40 and a limit of 18, n is 3 and the target about 13.33, so full-width text
    // is cut into 13, 13 and 14 characters. The tiny addition keeps rounding from cutting one
    // character early.
    const double target = w / n + 0.000000001;
    QStringList pieces;
    QString current;
    double running = 0;
    for (const QChar c : t) {
        const double cw = unitWidth(c);
        // No cut is made once n − 1 pieces are stored, so the last piece takes all that remains.
        if (!c.isLowSurrogate() && running + cw > target && !current.isEmpty() && pieces.size() < n - 1) {
            pieces.append(current);
            current = c;
            running = cw;
        } else {
            current += c;
            running += cw;
        }
    }
    pieces.append(current);
    return pieces;
}

qint64 roundHalfAway(double value)
{
    return qint64(std::round(value));
}

// The same conversion for font size and outline: px × 4/15 to one decimal, at most four
// significant digits.
QString styleNumber(double px)
{
    const double rounded = std::round(px * 0.26666666666666666 * 10.0) / 10.0;
    return QString::number(rounded, 'g', 4);
}

// These characters have a meaning in ffmpeg's metadata format, so each gets a backslash: a title
// of A=B is written as A\=B.
QString metaEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'=' || c == u';' || c == u'#' || c == u'\\' || c == u'\n')
            out += u'\\';
        out += c;
    }
    return out;
}

} // namespace

double subtitleWidth(const QString& text)
{
    double width = 0;
    for (const QChar c : text)
        width += unitWidth(c);
    return width;
}

QStringList splitSubtitleLines(const QString& text, double maxWidth)
{
    QStringList finals;
    for (const QString& line : joinClauses(sentencesOf(text), maxWidth)) {
        const QString t = stripTail(line);
        if (t.isEmpty())
            continue;
        // A line left with marks only joins the line before it, or is dropped if there is none, so
        // that it does not get a cue of its own.
        if (isPunctOnly(t)) {
            if (!finals.isEmpty())
                finals.last() += t;
            continue;
        }
        const double w = subtitleWidth(t);
        if (w <= maxWidth) {
            finals.append(t);
            continue;
        }
        for (const QString& piece : cutEvenly(t, w, maxWidth)) {
            // An even cut can fall right after a comma, so each piece is stripped again.
            const QString p = stripTail(piece);
            if (!p.isEmpty())
                finals.append(p);
        }
    }
    return finals;
}

QList<Cue> cuesForStep(
    const QString& text, qint64 offsetMs, qint64 durationMs, int step, const QList<WordTiming>& words)
{
    const QStringList lines = splitSubtitleLines(text, kCueLineWidth);
    QList<Cue> cues;
    if (lines.isEmpty() || durationMs < 1)
        return cues;

    QList<qint64> charTimes;
    for (const WordTiming& word : words) {
        const int n = contentCount(word.text);
        // A word's time is spread evenly over its content units: two units from 1000 to 1400 ms
        // start at 1000 and 1200.
        for (int i = 0; i < n; ++i)
            charTimes.append(word.startMs + (word.endMs - word.startMs) * i / n);
    }

    // Timings are used only if the words hold as many content units as the text; otherwise a
    // unit's index would point to the wrong time, and the split by width below is used.
    if (!charTimes.isEmpty() && charTimes.size() == contentCount(text)) {
        QList<qint64> starts;
        qsizetype k = 0;
        for (const QString& line : lines) {
            starts.append(k < charTimes.size() ? charTimes.at(k) : durationMs);
            k += contentCount(line);
        }
        // Splitting must not have lost a content unit either, so the lines together have to use up
        // all the times.
        if (k == charTimes.size()) {
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // The first cue starts with the step and the last one ends with it, whatever the
                // words say; times between them are held within the step's duration.
                const qint64 start = i == 0 ? 0 : std::clamp<qint64>(starts.at(i), 0, durationMs);
                const qint64 end
                    = i == lines.size() - 1 ? durationMs : std::max(std::min(starts.at(i + 1), durationMs), start);
                Cue cue;
                cue.startMs = offsetMs + start;
                // Word times that run backwards must not make a cue start before the previous one
                // has ended.
                if (!cues.isEmpty())
                    cue.startMs = std::max(cue.startMs, cues.last().endMs);
                cue.endMs = offsetMs + end;
                cue.text = lines.at(i);
                cue.step = step;
                cues.append(cue);
            }
            return cues;
        }
    }

    QList<double> shares;
    double total = 0;
    for (const QString& line : lines) {
        // The minimum of 0.5 gives even the narrowest line some time and keeps the total above
        // zero for the division.
        shares.append(std::max(subtitleWidth(line), 0.5));
        total += shares.last();
    }
    double cum = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        Cue cue;
        // Both ends come from the running sum by the same formula, so a cue starts exactly where
        // the previous one ended: widths 10 and 5 over 3000 ms give 0 to 2000 and 2000 to 3000.
        cue.startMs = offsetMs + roundHalfAway(double(durationMs) * cum / total);
        cum += shares.at(i);
        cue.endMs = i == lines.size() - 1 ? offsetMs + durationMs
                                          : offsetMs + roundHalfAway(double(durationMs) * cum / total);
        cue.text = lines.at(i);
        cue.step = step;
        cues.append(cue);
    }
    return cues;
}

// Negative times become zero; 3723004 ms gives 01:02:03,004.
QString srtTime(qint64 ms)
{
    ms = std::max<qint64>(ms, 0);
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString toSrt(const QList<Cue>& cues)
{
    QString out;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const Cue& cue = cues.at(i);
        // All values go into a single arg call, so a "%1" inside the cue text is not taken for a
        // placeholder.
        out += QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                   .arg(QString::number(i + 1), srtTime(cue.startMs), srtTime(cue.endMs), cue.text);
    }
    return out;
}

// Each chapter ends where the next one starts, so chapters leave no holes: the head belongs to the
// first chapter, a gap to the step before it and the tail to the last. A missing or blank title
// becomes the step's number.
QList<ChapterItem> chaptersFor(const Timeline& timeline, const QStringList& titles)
{
    QList<ChapterItem> chapters;
    const QList<StepSlot>& steps = timeline.stepSlots;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        ChapterItem item;
        item.startMs = i == 0 ? 0 : msOfFrames(steps.at(i).startFrame);
        item.endMs = msOfFrames(i + 1 < steps.size() ? steps.at(i + 1).startFrame : timeline.totalFrames);
        const QString title = i < titles.size() ? titles.at(i).trimmed() : QString();
        item.title = title.isEmpty() ? QStringLiteral("第 %1 步").arg(i + 1) : title;
        chapters.append(item);
    }
    return chapters;
}

QJsonArray chaptersJson(const QList<ChapterItem>& chapters)
{
    QJsonArray array;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const ChapterItem& c = chapters.at(i);
        array.append(QJsonObject { { QStringLiteral("index"), qint64(i + 1) }, { QStringLiteral("title"), c.title },
            { QStringLiteral("start_ms"), c.startMs }, { QStringLiteral("end_ms"), c.endMs } });
    }
    return array;
}

QByteArray chaptersFileBytes(
    const QString& tutorialId, const QString& title, qint64 durationMs, const QList<ChapterItem>& chapters)
{
    const QJsonObject doc { { QStringLiteral("tutorial_id"), tutorialId }, { QStringLiteral("title"), title },
        { QStringLiteral("duration_ms"), durationMs }, { QStringLiteral("chapters"), chaptersJson(chapters) } };
    // QJsonObject keeps its keys sorted; the indented form uses four spaces and ends with "}\n".
    return QJsonDocument(doc).toJson(QJsonDocument::Indented);
}

QString toFfmetadata(const QString& title, const QList<ChapterItem>& chapters)
{
    QString out = QStringLiteral(";FFMETADATA1\ntitle=") + metaEscape(title) + u'\n';
    for (const ChapterItem& c : chapters) {
        // The timebase of 1/1000 lets START and END be written in milliseconds. The title is added
        // after the arg call, so percent signs in it stay as they are.
        out += QStringLiteral("\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=")
                   .arg(QString::number(c.startMs), QString::number(c.endMs))
            + metaEscape(c.title) + u'\n';
    }
    return out;
}

// Values are changed by replacing the literal defaults, so "FontSize=15" and "Outline=1.2" must
// match the default style text exactly; if they differ, the replacement silently does nothing.
QString subtitleForceStyle(const SubtitleStyle& style)
{
    QString s = kDefaultForceStyle;
    if (style.fontPx > 0)
        s.replace(QStringLiteral("FontSize=15"), QStringLiteral("FontSize=") + styleNumber(style.fontPx));
    // An outline of 0 is a real setting and is applied, unlike a font size of 0; only a negative
    // outline keeps the default.
    if (style.outlinePx >= 0)
        s.replace(QStringLiteral("Outline=1.2"), QStringLiteral("Outline=") + styleNumber(style.outlinePx));
    if (style.position == QStringLiteral("top"))
        s += QStringLiteral(",Alignment=8");
    else if (style.position == QStringLiteral("middle"))
        s += QStringLiteral(",Alignment=5");
    return s;
}

QString subtitleForceStyle()
{
    return kDefaultForceStyle;
}

} // namespace orvanta::services::compose
