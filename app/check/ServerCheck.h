#pragma once

#include "app/check/CheckReport.h"
#include "app/check/SettingsCheck.h"
#include "websocket/WebSocketClient.h"

namespace halvern::app::check {

// The "Server" step: the connection URL (the token masked), the proxy if one
// is used, the name lookup of the host the bridge connects to (the proxy's
// when there is one) with its addresses, the TCP connection (with TLS for
// wss://, whose certificate chain and host name are verified), and the
// WebSocket handshake's answer, all through `client` as CheckSettings set it
// up, the bridge's own client. A link that opens is closed at once with 1000:
// the server sees a short connection from this bridge, announcing its
// devices. Returns whether the server accepted the link. Skipped (nothing
// reported but one skipped item) when the settings are not usable.
//
// Main thread; `client` must deliver its link events on the calling thread
// (CallingThreadExecutor) and have no connection.
bool CheckServer(const CheckedSettings& settings, TSimpleWebSocketClient& client,
                 CheckReport& report);

}  // namespace halvern::app::check
