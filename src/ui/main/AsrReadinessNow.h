#pragma once

#include "speech/BatchAsrTypes.h"

namespace orvanta {

// Whether live speech recognition can run now, from the settings and the credentials the keyring
// has answered for; never waits: a credential it has not answered for yet counts as missing (and
// is asked for in the background). GUI thread only.
services::asr::AsrReadiness asrReadinessNow();
// asrReadinessNow().usable for a recording that starts now; logs when the keyring has not
// answered (or could not be read) for a credential the cloud provider needs.
bool liveSubtitlesUsableNow();
// The keyring entries the cloud provider needs: an answer for one of them changes the readiness.
bool isAsrCredentialKey(const QString& key);

} // namespace orvanta
