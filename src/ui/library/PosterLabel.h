#pragma once

#include <QImage>
#include <QLabel>

namespace orvanta
{

// The still frame in the review page's stage: `image` scaled to fit and centred, with `notice`
// on a band across it; without an image the label's own text ("正在载入画面…", "视频文件不在了").
class PosterLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QImage image;
    qint64 frameMs = -1; // video time of `image`; -1 when there is none
    // Shown over `image` too (a failure the stage reports); empty for none.
    QString notice;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace orvanta
