#pragma once
// The version of the programs: the project's, with what git says of a checkout build
// ("1.0+81e81e6"). It is worked out at build time in one place, so every program, the package
// and the results store give the same text.
#include <QString>

namespace cli {

QString Version();

// Sets the application's name and version (QCoreApplication::applicationName and
// applicationVersion); may be called before the application object exists.
void NameProgram(const QString& name);

} // namespace cli
