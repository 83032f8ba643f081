#pragma once

#include <QString>

namespace netcourier {

// The access token that key-value posts carry. It is configuration, never
// part of the source: key "NetCourier/AccessToken" of the INI settings of
// organisation "TIRVO", application "NetCourier" (the user's file overrides
// the system-wide one; on Linux $XDG_CONFIG_HOME/TIRVO/NetCourier.ini, then
// /etc/xdg/TIRVO/NetCourier.ini). Empty when not configured.
QString AccessToken();

} // namespace netcourier
