#include "SystemError.h"

#include <QRegularExpression>

#include <mutex>
#include <unordered_map>

namespace cli {

namespace {

// Qt's own texts of file errors, which come from no system call.
struct TQtText {
    const char* Pattern; // a regular expression over the whole text
    const char* Polish;  // \1 is the pattern's first group
};
const TQtText kQtTexts[] = {
    {"file to open is a directory", "to jest katalog"},
    {"Existing file (.*) is not writable", "nie można zapisywać do istniejącego pliku \\1"},
    {"Writing canceled by application", "zapis przerwany przez program"},
    {"No file engine available", "brak dostępu do pliku"},
};

} // namespace

QString PolishSystemError(const QString& qtText)
{
    // The system's texts are looked up the way Qt makes them (qt_error_string), so the match
    // holds whatever language the system speaks.
    static std::once_flag once;
    static std::unordered_map<QString, QString> known;
    std::call_once(once, [] {
        for (const TSystemErrorText& e : SystemErrorTexts())
            known.emplace(qt_error_string(e.Code), QString::fromUtf8(e.Polish));
    });
    if (const auto it = known.find(qtText); it != known.end())
        return it->second;
    for (const TQtText& t : kQtTexts) {
        const QRegularExpression re(QStringLiteral("^%1$").arg(QString::fromUtf8(t.Pattern)));
        const QRegularExpressionMatch m = re.match(qtText);
        if (m.hasMatch())
            return QString::fromUtf8(t.Polish).replace(QStringLiteral("\\1"), m.captured(1));
    }
    return qtText;
}

} // namespace cli
