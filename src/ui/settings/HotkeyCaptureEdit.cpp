/*
 * Signals a pressed combination once the base edit has put it into keySequence().
 */
#include "ui/settings/HotkeyCaptureEdit.h"

namespace orvanta {

void HotkeyCaptureEdit::keyPressEvent(QKeyEvent* event)
{
    QKeySequenceEdit::keyPressEvent(event);
    if (!keySequence().isEmpty())
        emit combinationPressed();
}

} // namespace orvanta
