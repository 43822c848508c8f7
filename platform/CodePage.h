#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// The single-byte "ANSI" code page of the tester: on Windows the system's own (the one its
// conversions use for CP_ACP), on Linux, which has none, Windows-1250 (Central European).
// Texts sent to the module and XML files without a byte-order mark use it.

// One byte per character. A character the code page cannot represent becomes '?',
// as the Windows conversion does with its default character; on Windows a character the
// system converts to a close one of the code page (its "best fit") gets that one's byte.
QByteArray ToAnsi(const QString& text);

// Every byte maps to exactly one character; a byte the code page leaves undefined (in
// Windows-1250 0x81, 0x83, 0x88, 0x90, 0x98) maps to the C1 control of the same code.
QString FromAnsi(const char* data, qsizetype size);
inline QString FromAnsi(const QByteArray& bytes) { return FromAnsi(bytes.constData(), bytes.size()); }

// The character of one byte value and back; AnsiFromChar gives -1 for a character
// outside the code page.
QChar CharFromAnsi(unsigned char byte);
int AnsiFromChar(QChar ch);

} // namespace platform
