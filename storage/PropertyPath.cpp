#include "PropertyPath.h"

#include "comm/EConvertError.h"
#include "platform/CodePage.h"
#include "platform/Form.h"
#include "platform/SetType.h"
#include "xml/qvXML.h"

#include <QLocale>
#include <QMetaEnum>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

enum class Kind { None, Integer, Int64, AnsiChar, WideChar, Enum, Float, Double, String, AnsiString, Variant, Set };

Kind kindOf(const QMetaProperty& p)
{
    if (p.isEnumType())
        return p.isFlagType() ? Kind::None : Kind::Enum;
    const QMetaType t = p.metaType();
    if (platform::FindSetType(t))
        return Kind::Set;
    switch (t.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::Integer;
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Kind::Int64;
    case QMetaType::Char: return Kind::AnsiChar;
    case QMetaType::QChar:
    case QMetaType::Char16: return Kind::WideChar;
    case QMetaType::Bool: return Kind::Enum;
    case QMetaType::Float: return Kind::Float;
    case QMetaType::Double: return Kind::Double;
    case QMetaType::QString: return Kind::String;
    case QMetaType::QByteArray: return Kind::AnsiString;
    case QMetaType::QVariant: return Kind::Variant;
    default: return Kind::None;
    }
}

bool sameName(const QString& a, const QString& b) { return a.toUpper() == b.toUpper(); }

bool boolValueOf(QStringView text, bool& value)
{
    // False is the lower of the two values, so it is tried first.
    if (platform::SameAsciiNoCase(text, "False")) {
        value = false;
        return true;
    }
    if (platform::SameAsciiNoCase(text, "True")) {
        value = true;
        return true;
    }
    return false;
}

} // namespace

bool PodzielNazwe(const QString& path, QString& komponent, QString& wlasciwosc)
{
    const qsizetype dot = path.indexOf(u'.');
    if (dot < 0) {
        komponent = path;
        wlasciwosc.clear();
        return false;
    }
    komponent = path.left(dot);
    wlasciwosc = path.mid(dot + 1);
    return !komponent.isEmpty() && !wlasciwosc.isEmpty();
}

QObject* ZnajdzKomponent(QObject* owner, const QString& name)
{
    if (!owner)
        return nullptr;
    const QString wanted = name.toUpper();
    if (TForm* form = TForm::FormOf(owner)) {
        for (QObject* c : form->Components())
            if (c->objectName().toUpper() == wanted)
                return c;
        return nullptr;
    }
    for (QObject* c : owner->children())
        if (c->objectName().toUpper() == wanted)
            return c;
    return nullptr;
}

QMetaProperty ZnajdzWlasciwosc(const QObject* component, const QString& name)
{
    if (!component)
        return {};
    const QMetaObject* mo = component->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (sameName(QString::fromLatin1(p.name()), name))
            return p;
    }
    return {};
}

QString WlasciwoscJakoTekst(const QObject* component, const QMetaProperty& p, bool& storable)
{
    storable = false;
    if (!component || !p.isValid() || !p.isReadable())
        return {};
    const Kind kind = kindOf(p);
    if (kind == Kind::None)
        return {};
    const QVariant v = p.read(component);
    QString text;
    switch (kind) {
    case Kind::Integer: text = QString::number(qint32(v.toLongLong())); break;
    case Kind::Int64:
        text = p.metaType().id() == QMetaType::ULongLong || p.metaType().id() == QMetaType::ULong
                   ? QString::number(qint64(v.toULongLong()))
                   : QString::number(v.toLongLong());
        break;
    case Kind::AnsiChar: text = QString(platform::CharFromAnsi(uchar(v.value<char>()))); break;
    case Kind::WideChar:
        text = QString(p.metaType().id() == QMetaType::QChar ? v.value<QChar>() : QChar(v.value<char16_t>()));
        break;
    case Kind::Enum:
        if (p.metaType().id() == QMetaType::Bool) {
            text = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        } else {
            const int ord = v.toInt();
            const char* key = p.enumerator().valueToKey(ord);
            text = key ? QString::fromLatin1(key) : QString::number(ord);
        }
        break;
    // A point whatever the locale, so the file reads the same on every machine.
    case Kind::Float: text = FormatFloatGeneral(v.toFloat(), 7); break;
    case Kind::Double: text = FormatFloatGeneral(v.toDouble(), 15); break;
    case Kind::String: text = v.toString(); break;
    case Kind::AnsiString: text = platform::FromAnsi(v.toByteArray()); break;
    case Kind::Variant: text = v.toString(); break;
    case Kind::Set: text = platform::SetToText(*platform::FindSetType(p.metaType()), v); break;
    case Kind::None: return {};
    }
    storable = !text.isEmpty() || kind == Kind::String || kind == Kind::AnsiString || kind == Kind::WideChar;
    return text;
}

void UstawWlasciwoscZTekstu(QObject* component, const QMetaProperty& p, const QString& text)
{
    if (!component || !p.isValid() || !p.isWritable())
        return;
    const Kind kind = kindOf(p);
    QVariant nv;
    switch (kind) {
    case Kind::None: return;
    case Kind::Integer: {
        bool ok = false;
        const qint64 x = text.toLongLong(&ok, 10);
        const bool fits = ok && x >= std::numeric_limits<qint32>::min() && x <= std::numeric_limits<qint32>::max();
        nv = QVariant(qint32(fits ? x : 0));
        break;
    }
    case Kind::Int64: {
        bool ok = false;
        const qint64 x = text.toLongLong(&ok, 10);
        nv = QVariant(ok ? x : qint64(0));
        break;
    }
    case Kind::AnsiChar: {
        const int b = text.isEmpty() ? 0 : platform::AnsiFromChar(text[0]);
        nv = QVariant::fromValue(char(b < 0 ? '?' : b));
        break;
    }
    case Kind::WideChar: {
        const QChar c = text.isEmpty() ? QChar() : text[0];
        nv = p.metaType().id() == QMetaType::QChar ? QVariant::fromValue(c) : QVariant::fromValue(char16_t(c.unicode()));
        break;
    }
    case Kind::Enum: {
        if (p.metaType().id() == QMetaType::Bool) {
            bool b = false;
            if (!boolValueOf(text, b))
                return;
            nv = QVariant(b);
        } else {
            int ord = 0;
            if (!platform::EnumValueOf(p.enumerator(), text, ord))
                return;
            nv = QVariant(ord);
        }
        break;
    }
    case Kind::Float:
    case Kind::Double: {
        const QLocale loc;
        QString t = text;
        const qsizetype dot = t.indexOf(u'.');
        if (dot >= 0)
            t.replace(dot, 1, loc.decimalPoint());
        bool ok = false;
        const double d = loc.toDouble(t, &ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        nv = kind == Kind::Float ? QVariant(float(d)) : QVariant(d);
        break;
    }
    case Kind::String: nv = QVariant(text); break;
    case Kind::AnsiString: nv = QVariant(platform::ToAnsi(text)); break;
    case Kind::Variant: nv = QVariant(text); break;
    case Kind::Set: {
        const platform::SetTypeInfo* info = platform::FindSetType(p.metaType());
        nv = info->fromMask(platform::SetMaskFromText(*info, text));
        break;
    }
    }
    p.write(component, nv);
}
