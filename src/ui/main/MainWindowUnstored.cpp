// The notice in the status strip for recordings the library could not store: it names the file
// on disk and why, offers to show it in the file manager, and goes once the history service has
// stored them after all.
#include "ui/main/MainWindow.h"

#include "core/Logger.h"
#include "platform/session/ShellIntegration.h"
#include "ui/kit/UiStyle.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace orvanta {

namespace {

// A strip text cut in its middle to the room it has (a path keeps its both ends), whole in its
// tooltip.
class UnstoredNoticeText : public QLabel
{
public:
    using QLabel::QLabel;

    // The whole text is stored before it is cut, because elide() reads m_whole and not the label's
    // own text.
    void setWholeText(const QString& text)
    {
        m_whole = text;
        setToolTip(text);
        elide();
    }
    QString wholeText() const { return m_whole; }
    // A plain QLabel asks for the width of its text, so a long path would keep the window from
    // getting narrower. Zero width lets the layout shrink it; the height stays the label's own.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    // Cutting again from the whole text brings characters back when the strip gets wider.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Before the first layout the width can be too small for any text; max keeps it from going
    // below zero.
    void elide() { setText(fontMetrics().elidedText(m_whole, Qt::ElideMiddle, std::max(0, contentsRect().width()))); }

    QString m_whole;
};

} // namespace

void MainWindow::buildUnstoredNotice(QFrame* strip)
{
    unstoredNotice = new QFrame(strip);
    unstoredNotice->setObjectName(QStringLiteral("unstoredRecordingNotice"));
    unstoredNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(unstoredNotice);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* text = new UnstoredNoticeText(unstoredNotice);
    text->setObjectName(QStringLiteral("unstoredRecordingNoticeText"));
    // A file name may hold characters such as < or &, which automatic detection could take for
    // rich text.
    text->setTextFormat(Qt::PlainText);
    // The ignored width keeps a newly cut text from asking for another width and so moving the
    // layout on each resize.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    UiStyle::bindStyleSheet(text, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QLabel { color:%1; background:%2; font-size:12px; padding:1px 6px; border-radius:4px; }")
            .arg(p.danger, p.dangerSoft);
    });
    // Other methods cast this pointer back to UnstoredNoticeText, so it must go on pointing to
    // that class.
    unstoredNoticeText = text;
    auto* reveal = new QPushButton(tr("在文件管理器中显示"), unstoredNotice);
    // showUnstoredNotice finds the button by this name and uses the result unchecked, so both
    // places have to change together.
    reveal->setObjectName(QStringLiteral("unstoredRecordingReveal"));
    reveal->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(reveal, ButtonRole::Ghost, ButtonSize::Small);
    connect(reveal, &QPushButton::clicked, this, [this] {
        // The last path is the one the notice names, so text and button speak of the same file.
        if (!unstoredPaths.isEmpty())
            revealFile(unstoredPaths.last());
    });
    auto* close = new QPushButton(QStringLiteral("×"), unstoredNotice);
    close->setObjectName(QStringLiteral("unstoredRecordingClose"));
    close->setToolTip(tr("关闭提示"));
    close->setAccessibleName(tr("关闭提示"));
    close->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(close, ButtonRole::Ghost, ButtonSize::Small);
    // Hides the notice only; the paths stay listed and count again in the next one.
    connect(close, &QPushButton::clicked, unstoredNotice, &QWidget::hide);
    layout->addWidget(text, 1);
    layout->addWidget(reveal);
    layout->addWidget(close);
    unstoredNotice->hide();
    // A function set before this call is kept.
    if (!revealFile)
        revealFile = [](const QString& path) { platform::revealInFileManager(path); };
}

void MainWindow::onRecordingNotStored(const QString& path, const QString& reason)
{
    if (!unstoredNotice)
        return;
    // The history service names two reasons: the file is not there, or the database refused the
    // row (it then tries again).
    if (!QFileInfo(path).isFile()) {
        logWarning(QStringLiteral("MainWindow: 录制未入库 · %1 · %2").arg(reason, path));
        // A missing file is not added to unstoredPaths, and the reveal button is hidden since
        // there is nothing to show.
        showUnstoredNotice(tr("录制没有存入作品库：找不到录制文件 %1").arg(QDir::toNativeSeparators(path)), false);
        return;
    }
    const QString file = QFileInfo(path).absoluteFilePath();
    // Moves a repeated file to the end instead of listing it twice: with A, B listed, a new
    // failure of A gives B, A, so A is named and the count stays 2.
    unstoredPaths.removeAll(file);
    unstoredPaths.append(file);
    showUnstoredNotice();
}

// An empty text means the message is built from unstoredPaths, which must then hold at least one
// path.
void MainWindow::showUnstoredNotice(const QString& text, bool onDisk)
{
    QString shown = text;
    if (shown.isEmpty()) {
        shown = tr("录制没有存入作品库：作品库暂时无法写入（可能正被其他程序占用，或数据库只读、磁盘已满）。文件在 %1，作品库能写入时会自动补上")
                    .arg(QDir::toNativeSeparators(unstoredPaths.last()));
        if (unstoredPaths.size() > 1)
            shown += tr("（共 %1 个录制待补）").arg(unstoredPaths.size());
    }
    static_cast<UnstoredNoticeText*>(unstoredNoticeText)->setWholeText(shown);
    unstoredNotice->findChild<QPushButton*>(QStringLiteral("unstoredRecordingReveal"))->setVisible(onDisk);
    unstoredNotice->show();
}

// The path is made absolute as it was when listed, or it would not match. With A, B listed and A
// stored, the notice stays for B without the count; a path that was not listed changes nothing.
void MainWindow::onUnstoredRecordingAdded(const QString& path)
{
    if (!unstoredPaths.removeAll(QFileInfo(path).absoluteFilePath()) || !unstoredNotice)
        return;
    if (unstoredPaths.isEmpty())
        unstoredNotice->hide();
    else
        showUnstoredNotice();
}

QString MainWindow::unstoredRecordingNotice() const
{
    // isVisibleTo ignores whether the window itself is shown, so the text is still returned while
    // the window is hidden in the tray.
    return unstoredNotice && unstoredNotice->isVisibleTo(this)
        ? static_cast<const UnstoredNoticeText*>(unstoredNoticeText)->wholeText()
        : QString();
}

} // namespace orvanta
