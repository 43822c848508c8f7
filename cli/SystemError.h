#pragma once
// The texts of system errors in Polish, for the programs that speak Polish: the system and Qt
// give them in English ("No such file or directory"), or in the system's language.
#include <QList>
#include <QString>

namespace cli {

// A file's error as Qt gives it (QFileDevice::errorString(), an error string of the system)
// in Polish. A text this table does not know is given back as it is.
QString PolishSystemError(const QString& qtText);

// The platform's error codes with their Polish texts: errno values on POSIX systems, Win32
// error codes on Windows (SystemError_posix.cpp, SystemError_win.cpp). Codes the system may
// describe by one text (a full disk) have one text here too.
struct TSystemErrorText {
    int Code;
    const char* Polish;
};
QList<TSystemErrorText> SystemErrorTexts();

} // namespace cli
