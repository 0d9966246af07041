/*
 * Defines the update log category and hands it out by reference.
 */
#include "update/UpdateLog.h"

namespace orvanta
{

Q_LOGGING_CATEGORY(norvUpdateCategory, "orvanta.update", QtDebugMsg)

const QLoggingCategory& norvUpdate()
{
    return norvUpdateCategory();
}

} // namespace orvanta
