#pragma once

#include <string>

#include "app/check/CheckReport.h"
#include "app/devices/DeviceTable.h"
#include "app/relay/RelaySettings.h"
#include "app/server/ServerLink.h"
#include "websocket/WebSocketClient.h"

namespace halvern::app::check {

// The settings as the bridge takes them, and whether they can be used at all.
struct CheckedSettings {
  // False when the bridge would make no connection with them: no file, no
  // address or one that is refused, a refused token or proxy, no device.
  bool usable = false;
  ServerLinkSettings link;
  DeviceTable devices;
  RelaySettings relay;
  // The connection URL the bridge would open; "" when not usable.
  std::string url;
};

// The "Settings" step: reads the file at `path` with the bridge's own readers
// (IniFile, DeviceTable::Load, ServerLinkSettings::Read, RelaySettings::Read,
// ConfigureServerLink), reports the file's path and encoding and each line the
// bridge cannot use as written (with its number, what is wrong and what the
// bridge does instead), and sets `client` up for the link as the bridge does.
// Reads the file once and never writes it or takes a lock on it. Texts never
// hold the token or a password. Main thread, `client` without a connection.
CheckedSettings CheckSettings(const std::string& path, TSimpleWebSocketClient& client,
                              CheckReport& report);

}  // namespace halvern::app::check
