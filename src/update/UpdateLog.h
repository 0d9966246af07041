#pragma once

#include <QLoggingCategory>

namespace orvanta
{

// "orvanta.update": every log line of the update code, all levels enabled.
const QLoggingCategory& norvUpdate();

} // namespace orvanta
