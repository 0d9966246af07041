#pragma once

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QSet>
#include <QStringList>
#include <QWidget>

namespace orvanta::test {

// Keeps the label texts of every tray balloon shown from now on: a balloon may already be gone
// again (it lasts 5 s) by the time a busy machine gets to look. XEmbed trays only (the balloon is
// a widget of this process).
class BalloonWatch : public QObject {
public:
    BalloonWatch() { qApp->installEventFilter(this); }
    ~BalloonWatch() override { qApp->removeEventFilter(this); }
    QList<QStringList> shown;

    // Whether a balloon showed a label reading `text`.
    bool sawText(const QString& text) const
    {
        for (const QStringList& texts : shown) {
            if (texts.contains(text))
                return true;
        }
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // One entry per balloon: a balloon can see more than one Show while it is up.
        if (event->type() == QEvent::Show && QLatin1String(watched->metaObject()->className()) == QLatin1String("QBalloonTip")
            && !m_seen.contains(watched)) {
            m_seen.insert(watched);
            connect(watched, &QObject::destroyed, this, [this, watched] { m_seen.remove(watched); });
            QStringList texts;
            for (QLabel* label : static_cast<QWidget*>(watched)->findChildren<QLabel*>())
                texts << label->text();
            shown << texts;
        }
        return false;
    }

private:
    QSet<QObject*> m_seen;
};

} // namespace orvanta::test
