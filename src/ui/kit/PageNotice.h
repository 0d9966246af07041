#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

namespace orvanta
{

// A page's non-modal notice: a small card over the bottom of its page that tells the outcome of
// work the page started in the background (a failed analysis, a finished plan). It never takes
// the focus or blocks anything; it goes by itself after a while, when its close button is pressed
// or when the page asks. A new notice replaces the one shown. Title and text are plain text; a
// long text is cut. It follows the page's size and the theme. GUI thread only.
class PageNotice : public QFrame
{
    Q_OBJECT
public:
    enum class Kind { Information, Warning };

    // A child of `page`, hidden, with the object name `name` ("<name>Title", "<name>Text" and
    // "<name>Close" for its parts).
    PageNotice(const QString& name, QWidget* page);

    void showNotice(Kind kind, const QString& title, const QString& text);
    void dismiss();

    Kind kind() const { return m_kind; }
    QString title() const;
    QString text() const;
    // How long a notice of each kind stays, in ms.
    void setDurations(int informationMs, int warningMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    Kind m_kind = Kind::Information;
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_close = nullptr;
    QTimer* m_timer = nullptr;
    int m_informationMs = 6000;
    int m_warningMs = 12000;
};

} // namespace orvanta
