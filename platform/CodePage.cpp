/*
 * Converts whole texts through the per-character code page functions, one QChar to one byte, so
 * length never changes.
 */
#include "CodePage.h"

namespace platform {

QByteArray ToAnsi(const QString& text)
{
    QByteArray out;
    out.resize(text.size());
    char* d = out.data();
    for (QChar ch : text) {
        // Tested as int: in a signed char, byte 0xFF would equal the -1 for no match.
        const int b = AnsiFromChar(ch);
        *d++ = static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

QString FromAnsi(const char* data, qsizetype size)
{
    // Left unfilled because the loop writes all size elements.
    QString out(size, Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < size; ++i)
        d[i] = CharFromAnsi(static_cast<unsigned char>(data[i]));
    return out;
}

} // namespace platform
