/*
 * Returns the version text compiled in as SDT_VERSION_TEXT and sets it, with a name, on the
 * application.
 */
#include "Version.h"

#include "cli/VersionText.h"

#include <QCoreApplication>

namespace cli {

QString Version() { return QStringLiteral(SDT_VERSION_TEXT); }

void NameProgram(const QString& name)
{
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(Version());
}

} // namespace cli
