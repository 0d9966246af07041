#pragma once

#include <QString>
#include <QtGlobal>

namespace orvanta::platform
{

// How far the process at the other end of a local-socket connection is trusted.
enum class PeerTrust {
    SameUserSession = 0, // same user and same login session as this program
    DifferentUserOrSession = 1, // another user, or this user in another login session
    Unknown = 2, // the check failed
    Unsupported = 3, // no check is available (never produced on Linux)
};

// "same_user_session", "different_user_or_session", "unknown", "unsupported"; any value outside
// the enum gives "unknown".
QString peerTrustName(PeerTrust trust);

struct LocalPeerInfo {
    PeerTrust trust = PeerTrust::Unknown;
    quint32 pid = 0; // the peer's process id, 0 until known
    QString detail; // what the check found, or where it failed
};

// Checks the peer of a connected local socket (its descriptor): the user and process id from
// SO_PEERCRED, and the login sessions of both processes from /proc/<pid>/sessionid. Any failure
// gives trust Unknown with the step that failed in `detail`; success gives
// "pid=%1 session=%2/%3 sameUser=%4" (peer pid, peer session, own session, 1 or 0).
// Any thread; reads two small /proc files.
LocalPeerInfo checkLocalSocketPeer(qint64 handle);

} // namespace orvanta::platform
