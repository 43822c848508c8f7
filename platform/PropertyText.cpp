/*
 * Converts property values to the text they are stored as, and back. KindOf sorts a property's
 * type into a kind, and both PropertyValueToText and PropertyValueFromText switch on it, so a new
 * kind needs a case in each. Bad integer text reads as 0, unmatched bool text is refused with
 * false, and bad floating point text throws EConvertError.
 */
#include "PropertyText.h"

#include "CodePage.h"
#include "EConvertError.h"
#include "SetType.h"

#include <QLocale>
#include <QMetaEnum>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {

// Enums, set types and object pointers are recognised by traits or lookup before the switch, which
// knows only built-in type ids. Flag types give None and so have no text form here.
PropertyKind KindOf(const QMetaProperty& p)
{
    if (p.isEnumType())
        return p.isFlagType() ? PropertyKind::None : PropertyKind::Enum;
    const QMetaType t = p.metaType();
    if (FindSetType(t))
        return PropertyKind::Set;
    if (t.flags() & QMetaType::PointerToQObject)
        return PropertyKind::Object;
    switch (t.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return PropertyKind::Integer;
    // long is 64 bits wide on the 64-bit POSIX systems
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return PropertyKind::Int64;
    case QMetaType::Char: return PropertyKind::AnsiChar;
    case QMetaType::QChar:
    case QMetaType::Char16: return PropertyKind::WideChar;
    case QMetaType::Bool: return PropertyKind::Bool;
    case QMetaType::Float: return PropertyKind::Float;
    case QMetaType::Double: return PropertyKind::Double;
    case QMetaType::QString: return PropertyKind::String;
    case QMetaType::QByteArray: return PropertyKind::AnsiString;
    case QMetaType::QVariant: return PropertyKind::Variant;
    case QMetaType::QStringList: return PropertyKind::StringList;
    default: return PropertyKind::None;
    }
}

QString PropertyValueToText(const QMetaProperty& p, const QVariant& v)
{
    const int type = p.metaType().id();
    switch (KindOf(p)) {
    // An unsigned value above the signed range comes out negative: 4294967295 is written as "-1".
    case PropertyKind::Integer: return QString::number(qint32(v.toLongLong()));
    case PropertyKind::Int64:
        return type == QMetaType::ULongLong || type == QMetaType::ULong ? QString::number(qint64(v.toULongLong()))
                                                                         : QString::number(v.toLongLong());
    // The uchar cast keeps a code above 127 from turning negative where char is signed.
    case PropertyKind::AnsiChar: return QString(CharFromAnsi(uchar(v.value<char>())));
    case PropertyKind::WideChar:
        return QString(type == QMetaType::QChar ? v.value<QChar>() : QChar(v.value<char16_t>()));
    case PropertyKind::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case PropertyKind::Enum: {
        const int ord = v.toInt();
        const char* key = p.enumerator().valueToKey(ord);
        // A value that has no enumerator name is written as its number.
        return key ? QString::fromLatin1(key) : QString::number(ord);
    }
    // A point whatever the locale, so the file reads the same on every machine.
    case PropertyKind::Float: return FormatFloatGeneral(v.toFloat(), 7);
    case PropertyKind::Double: return FormatFloatGeneral(v.toDouble(), 15);
    case PropertyKind::String: return v.toString();
    case PropertyKind::AnsiString: return FromAnsi(v.toByteArray());
    case PropertyKind::Variant: return v.toString();
    // KindOf answers Set only when FindSetType finds the type, so the pointer is not null, here or
    // when reading back.
    case PropertyKind::Set: return SetToText(*FindSetType(p.metaType()), v);
    case PropertyKind::None:
    case PropertyKind::Object:
    case PropertyKind::StringList: break;
    }
    return QString();
}

// Empty text counts as a value only for the two string kinds and WideChar. For the rest, such as
// an empty variant or a kind that has no text form, it means there is nothing to store.
bool StorableText(PropertyKind kind, const QString& text)
{
    return !text.isEmpty() || kind == PropertyKind::String || kind == PropertyKind::AnsiString
        || kind == PropertyKind::WideChar;
}

// Takes decimal digits with one optional sign and surrounding spaces. On failure value is left
// untouched.
bool TextToInt64(QStringView text, qint64& value)
{
    qsizetype i = 0;
    qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    while (n > i && text[n - 1].isSpace())
        --n;
    bool neg = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        neg = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return false;
    // accumulated negatively, so that the lowest value fits
    qint64 v = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        const int d = c - u'0';
        // Tests for overflow before multiplying. With v at -922337203685477580, a digit 8 passes
        // and gives exactly the lowest value, while a digit 9 moves the limit to
        // -922337203685477579 and is refused.
        if (v < (std::numeric_limits<qint64>::min() + d) / 10)
            return false;
        v = v * 10 - d;
    }
    if (!neg) {
        // The lowest value has no positive counterpart, so 9223372036854775808 is accepted only
        // with a minus sign.
        if (v == std::numeric_limits<qint64>::min())
            return false;
        v = -v;
    }
    value = v;
    return true;
}

// nv is set only when the result is true; on false or an exception it keeps what the caller had in
// it.
bool PropertyValueFromText(const QMetaProperty& p, const QString& text, QVariant& nv)
{
    const int type = p.metaType().id();
    const PropertyKind kind = KindOf(p);
    switch (kind) {
    case PropertyKind::Integer: {
        qint64 x = 0;
        // Malformed or out-of-range text still succeeds, as 0: "3000000000" parses as 64 bits but
        // exceeds the 32-bit limit.
        const bool fits = TextToInt64(text, x) && x >= std::numeric_limits<qint32>::min()
            && x <= std::numeric_limits<qint32>::max();
        nv = QVariant(qint32(fits ? x : 0));
        return true;
    }
    case PropertyKind::Int64: {
        qint64 x = 0;
        nv = QVariant(TextToInt64(text, x) ? x : qint64(0));
        return true;
    }
    case PropertyKind::AnsiChar: {
        const int b = text.isEmpty() ? 0 : AnsiFromChar(text[0]);
        // A negative result from AnsiFromChar becomes a question mark; empty text becomes the zero
        // character.
        nv = QVariant::fromValue(char(b < 0 ? '?' : b));
        return true;
    }
    case PropertyKind::WideChar: {
        const QChar c = text.isEmpty() ? QChar() : text[0];
        nv = type == QMetaType::QChar ? QVariant::fromValue(c) : QVariant::fromValue(char16_t(c.unicode()));
        return true;
    }
    case PropertyKind::Bool:
        // False is the lower of the two values, so it is tried first.
        if (SameAsciiNoCase(text, "False"))
            nv = QVariant(false);
        else if (SameAsciiNoCase(text, "True"))
            nv = QVariant(true);
        else
            return false;
        return true;
    case PropertyKind::Enum: {
        int ord = 0;
        if (!EnumValueOf(p.enumerator(), text, ord))
            return false;
        nv = QVariant(ord);
        return true;
    }
    case PropertyKind::Float:
    case PropertyKind::Double: {
        const QLocale loc;
        QString t = text.trimmed();
        const qsizetype dot = t.indexOf(u'.');
        if (dot >= 0)
            t.replace(dot, 1, loc.decimalPoint());
        bool ok = false;
        const double d = loc.toDouble(t, &ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        nv = kind == PropertyKind::Float ? QVariant(float(d)) : QVariant(d);
        return true;
    }
    case PropertyKind::String: nv = QVariant(text); return true;
    case PropertyKind::AnsiString: nv = QVariant(ToAnsi(text)); return true;
    case PropertyKind::Variant: nv = QVariant(text); return true;
    case PropertyKind::Set: {
        const SetTypeInfo* info = FindSetType(p.metaType());
        nv = info->fromMask(SetMaskFromText(*info, text));
        return true;
    }
    case PropertyKind::None:
    case PropertyKind::Object:
    case PropertyKind::StringList: break;
    }
    return false;
}

} // namespace platform

// Prints the value in scientific notation with precision significant digits, then rearranges those
// digits. Since snprintf does the rounding, the exponent already includes any carry: 9.99999999 at
// precision 7 prints as 1.000000e+01 and gives "10".
QString FormatFloatGeneral(long double value, int precision)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Catches negative zero too, which would otherwise keep its sign.
    if (value == 0)
        return QStringLiteral("0");
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.*Le", precision - 1, value);
    // buf: [-]d.ddddde[+-]xx
    const char* p = buf;
    QString sign;
    if (*p == '-') {
        sign = QStringLiteral("-");
        ++p;
    }
    QByteArray digits;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.')
            digits.append(*p);
    const int exp = (*p == 'e') ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    QByteArray out;
    // Exponents from -5 to precision - 1 use plain notation. At precision 15, 0.00001 stays plain,
    // while 0.000001 becomes "1E-6" and 1e15 becomes "1E15".
    if (exp >= -5 && exp < precision) {
        if (exp >= 0) {
            // 1234.5 has digits 12345 and exp 3, so four digits go before the point. 100 was
            // trimmed to the digit 1 with exp 2, and the loop pads it back to three places.
            QByteArray intPart = digits.left(exp + 1);
            while (intPart.size() < exp + 1)
                intPart.append('0');
            out = intPart;
            if (digits.size() > exp + 1)
                out += '.' + digits.mid(exp + 1);
        } else {
            // 0.00123 has digits 123 and exp -3, so two zeros come between the point and the
            // digits.
            out = "0." + QByteArray(-exp - 1, '0') + digits;
        }
    } else {
        out = digits.left(1);
        if (digits.size() > 1)
            out += '.' + digits.mid(1);
        out += 'E' + QByteArray::number(exp);
    }
    return sign + QString::fromLatin1(out);
}
