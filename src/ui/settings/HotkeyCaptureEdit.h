#pragma once

#include <QKeySequenceEdit>

namespace orvanta {

// The capture of the start/stop key: one key combination, taken as soon as it is pressed. Qt's
// edit of this version waits a second for up to three more before it finishes.
class HotkeyCaptureEdit : public QKeySequenceEdit {
    Q_OBJECT

public:
    using QKeySequenceEdit::QKeySequenceEdit;

signals:
    // A combination was pressed: keySequence() holds it.
    void combinationPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace orvanta
