/*
 * Tells the user which recording did not get into the library and keeps a list of the files still
 * waiting. A failure report checks the disk first: a missing file gets a message of its own and is
 * not listed, while a present one goes to the end of the list and the notice is rebuilt from it. A
 * success report takes its file off the list, then rebuilds the notice for the newest file left or
 * hides it.
 */
#include "ui/main/UnstoredRecordingNotice.h"

#include "core/Logger.h"
#include "ui/kit/UiStyle.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

namespace orvanta {

// A strip text cut in its middle to the room it has (a path keeps its both ends), whole in its
// tooltip.
class UnstoredNoticeText : public QLabel {
public:
    using QLabel::QLabel;

    void setWholeText(const QString& text)
    {
        m_whole = text;
        setToolTip(text);
        elide();
    }
    QString wholeText() const { return m_whole; }
    // No minimum width, so a long path cannot widen the strip and a newly cut text does not change
    // the room it was cut to.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from m_whole, not from text(): that has lost its middle after the first cut and could
    // not grow back when the label widens.
    void elide() { setText(fontMetrics().elidedText(m_whole, Qt::ElideMiddle, std::max(0, contentsRect().width()))); }

    QString m_whole;
};

UnstoredRecordingNotice::UnstoredRecordingNotice(std::function<void(const QString& path)> revealFile, QWidget* parent)
    : QFrame(parent), revealFile(std::move(revealFile))
{
    setObjectName(QStringLiteral("unstoredRecordingNotice"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    text = new UnstoredNoticeText(this);
    text->setObjectName(QStringLiteral("unstoredRecordingNoticeText"));
    text->setTextFormat(Qt::PlainText);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    UiStyle::bindStyleSheet(text, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QLabel { color:%1; background:%2; font-size:12px; padding:1px 6px; border-radius:4px; }")
            .arg(p.danger, p.dangerSoft);
    });
    auto* revealButton = new QPushButton(tr("在文件管理器中显示"), this);
    revealButton->setObjectName(QStringLiteral("unstoredRecordingReveal"));
    revealButton->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(revealButton, ButtonRole::Ghost, ButtonSize::Small);
    connect(revealButton, &QPushButton::clicked, this, [this] {
        // Needs this->, as the constructor's parameter has the member's name and was moved from.
        if (!paths.isEmpty())
            this->revealFile(paths.last());
    });
    reveal = revealButton;
    auto* close = new QPushButton(QStringLiteral("×"), this);
    close->setObjectName(QStringLiteral("unstoredRecordingClose"));
    close->setToolTip(tr("关闭提示"));
    close->setAccessibleName(tr("关闭提示"));
    close->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(close, ButtonRole::Ghost, ButtonSize::Small);
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    layout->addWidget(text, 1);
    layout->addWidget(revealButton);
    layout->addWidget(close);
    hide();
}

void UnstoredRecordingNotice::noteNotStored(const QString& path, const QString& reason)
{
    // The history service names two reasons: the file is not there, or the database refused the
    // row (it then tries again).
    if (!QFileInfo(path).isFile()) {
        logWarning(QStringLiteral("MainWindow: 录制未入库 · %1 · %2").arg(reason, path));
        showNotice(tr("录制没有存入作品库：找不到录制文件 %1").arg(QDir::toNativeSeparators(path)), false);
        return;
    }
    const QString file = QFileInfo(path).absoluteFilePath();
    // A file reported again moves to the end instead of counting twice: A, B, then A gives B, A.
    paths.removeAll(file);
    paths.append(file);
    showNotice();
}

void UnstoredRecordingNotice::showNotice(const QString& shownText, bool onDisk)
{
    QString shown = shownText;
    if (shown.isEmpty()) {
        // paths.last() needs a waiting file: noteNotStored has just appended one, and noteStored
        // has checked that some are left.
        shown = tr("录制没有存入作品库：作品库暂时无法写入（可能正被其他程序占用，或数据库只读、磁盘已满）。文件在 %1，作品库能写入时会自动补上")
                    .arg(QDir::toNativeSeparators(paths.last()));
        if (paths.size() > 1)
            shown += tr("（共 %1 个录制待补）").arg(paths.size());
    }
    text->setWholeText(shown);
    reveal->setVisible(onDisk);
    show();
}

void UnstoredRecordingNotice::noteStored(const QString& path)
{
    // Nothing removed means the file was not waiting, and the notice stays as it is. The path is
    // made absolute as in noteNotStored, so that the two match.
    if (!paths.removeAll(QFileInfo(path).absoluteFilePath()))
        return;
    if (paths.isEmpty())
        hide();
    else
        showNotice();
}

QString UnstoredRecordingNotice::wholeText() const
{
    return text->wholeText();
}

} // namespace orvanta
