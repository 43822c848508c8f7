#include "platform/ConfigHome.h"

#include <QDir>

namespace platform {

QString ConfigHome()
{
    const QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is to be ignored, as for every XDG folder.
    if (!base.isEmpty() && !QDir::isRelativePath(base))
        return base;
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return home + QStringLiteral("/.config");
}

} // namespace platform

namespace platform {

QString SettingsFolder() { return ConfigHome() + QStringLiteral("/sdtester"); }

} // namespace platform
