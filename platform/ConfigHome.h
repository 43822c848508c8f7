#pragma once
// The user's folder for program settings, under which the tester keeps its own folder.

#include <QString>

namespace platform {

// $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config (HOME, or the home the
// system reports when HOME is unset). No trailing separator.
QString ConfigHome();

} // namespace platform
