/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup, so they are declared
 * inside Qt's own namespace, where its string types live.
 */
#pragma once
#include <QString>
#include <QStringList>

#include <ostream>

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "{\n";
    for (const QString& s : list)
        *os << "  \"" << s.toStdString() << "\"\n";
    *os << "}";
}
QT_END_NAMESPACE
