#pragma once
// Published properties as texts and back: the one conversion that object serialization (the
// XML library) and property paths (the settings store) share, so that a value written by
// either reads back the same in both.
//
//   integers up to 32 bits   signed 32-bit decimal; a text that is not one (or does not fit)
//                            gives 0
//   64-bit integers, long    decimal; a text that is not one gives 0
//   char                     the one character (through the ANSI code page); applying takes
//                            the first character, 0 for an empty text
//   QChar, char16_t          the one character; applying takes the first, 0 for none
//   enumerations, bool       the identifier ("prNone", "True"); applying compares the
//                            identifiers without regard to ASCII case, lowest value first;
//                            no match leaves the property as it is
//   sets (platform::TSet)    "[a,b]" in ordinal order; applying takes the words between
//                            blanks, commas and brackets and drops unknown ones
//   float, double            general format with 7 or 15 significant digits and always
//                            "."; applying replaces the first "." by the locale's separator
//                            and parses with the locale; a text that does not parse throws
//                            EConvertError
//   QString, QByteArray      the value (QByteArray through the ANSI code page)
//   QVariant                 the value as text; applying stores the text as a string
// Integer texts may carry a sign and blanks around the digits. Object and string-list
// properties are recognised here but stored by the caller.

#include <QMetaProperty>
#include <QString>
#include <QStringView>
#include <QVariant>

namespace platform {

enum class PropertyKind {
    None, Integer, Int64, AnsiChar, WideChar, Enum, Bool, Float, Double, String, AnsiString, Variant, Set,
    Object, StringList
};

PropertyKind KindOf(const QMetaProperty& p);

// The text of a value of a property of one of the plain kinds (not None, Object or StringList).
QString PropertyValueToText(const QMetaProperty& p, const QVariant& value);

// Whether a text is worth keeping: not empty, or of a string or wide-character kind.
bool StorableText(PropertyKind kind, const QString& text);

// The value a text stands for; false when the property is to keep its value (an unknown
// identifier, or a kind this conversion does not apply). Throws EConvertError for a
// floating-point text that does not parse.
bool PropertyValueFromText(const QMetaProperty& p, const QString& text, QVariant& value);

// A decimal integer with an optional sign and blanks around it; false when the text is not
// one or does not fit in 64 bits.
bool TextToInt64(QStringView text, qint64& value);

} // namespace platform

// General number format with '.' and the given number of significant digits
// ("1.5", "1E20", "1.5E-7", "0.00001"); no trailing zeros.
QString FormatFloatGeneral(long double value, int precision);
