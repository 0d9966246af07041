#pragma once

#include <QPixmap>
#include <QWidget>

namespace orvanta {

// A monitor-shaped frame around a picture of the desktop, with the capture target outlined and
// a badge over its corner. The dynamic property "frameState" ("idle", "rec", "paused", "ai")
// chooses the outline's colour. Its height follows its width (a 16:9 screen over a stand).
class MonitorPreview : public QWidget {
    Q_OBJECT
public:
    explicit MonitorPreview(QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture);
    // The picture's area in device pixels at the current width (at least the size hint's):
    // what a picture should measure to be drawn without scaling.
    QSize pictureDeviceSize() const;
    QPixmap picture() const { return m_picture; }
    void setBadgeText(const QString& text);
    QString badgeText() const { return m_badgeText; }
    // The capture target is a region: the outline is a centred rectangle, not the whole screen.
    void setRegionMode(bool region);
    bool regionMode() const { return m_regionMode; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
    QString m_badgeText;
    bool m_regionMode = false;
};

} // namespace orvanta
