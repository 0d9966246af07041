#pragma once

#include <QImage>
#include <QLabel>

namespace orvanta
{

// The still frame in the review page's stage: `image` scaled to fit and centred; without an
// image the label's own text ("正在载入画面…", "视频文件不在了").
class PosterLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QImage image;
    qint64 frameMs = -1; // video time of `image`; -1 when there is none

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace orvanta
