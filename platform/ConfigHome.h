#pragma once
// Where the user's program settings live. Platform files: ConfigHome_linux.cpp,
// ConfigHome_win.cpp.

#include <QString>

namespace platform {

// The user's folder for program settings, under which the tester keeps its own folder.
// Linux: $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config (HOME, or the
// home the system reports when HOME is unset). Windows: %APPDATA%. No trailing separator.
QString ConfigHome();

// The folder of the tester's settings file. Linux: ConfigHome()/sdtester. Windows: the
// program's own folder when it can be written to (a copy unzipped by the user), otherwise
// %APPDATA%\sdtester. No trailing separator; the folder need not exist yet.
QString SettingsFolder();

#ifdef _WIN32
// The choice SettingsFolder makes, for a program in `programFolder`.
QString SettingsFolderFor(const QString& programFolder);
#endif

} // namespace platform
