#pragma once

#include <string>

namespace halvern::platform {

// The user's configuration home, by the XDG base directory rules:
// $XDG_CONFIG_HOME when it holds an absolute path (a relative one is
// ignored, as those rules say), otherwise $HOME/.config, where an unset or
// relative HOME falls back to the home folder of the process's user in the
// password database. Raises halvern::Exception when no home can be found.
// Reads the environment: call it before starting threads that change it.
// On Windows: the user's roaming application data folder (%APPDATA%, from
// SHGetKnownFolderPath(FOLDERID_RoamingAppData), "C:\Users\ana\AppData\Roaming"),
// in UTF-8; raises halvern::Exception when the system has none.
std::string UserConfigHome();

// How the help text names a file at `rest` ("/halvern/x.ini") below the
// configuration home, since the home itself differs from user to user:
// "$XDG_CONFIG_HOME/halvern/x.ini, or ~/.config/halvern/x.ini without
// XDG_CONFIG_HOME"; on Windows "%APPDATA%\halvern\x.ini".
std::string UserConfigPathHelp(const std::string& rest);

// Makes `folder` and each missing folder above it, every new one with mode
// 0700 (private to the user, as the same rules ask for folders made in the
// configuration home); folders that exist are left as they are. Returns
// false, with errno set, when one cannot be made or `folder` is no folder.
// On Windows "\" and "/" both separate folders, drives and network shares
// are never made, and new folders take the access rights they inherit (in
// %APPDATA%, the user's alone) instead of a mode.
bool CreateUserFolders(const std::string& folder);

}  // namespace halvern::platform
