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

bool sameAsciiNoCase(QStringView a, QLatin1StringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = char16_t(uchar(b[i].toLatin1()));
        if (x >= 'a' && x <= 'z')
            x -= 32;
        if (y >= 'a' && y <= 'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

bool sameName(const QString& a, const QString& b) { return a.toUpper() == b.toUpper(); }

// The identifiers of an enumeration by value, lowest value first (a value that has two
// identifiers keeps both, in declaration order).
std::vector<std::pair<int, QLatin1StringView>> identifiers(const QMetaEnum& e)
{
    std::vector<std::pair<int, QLatin1StringView>> keys;
    for (int i = 0; i < e.keyCount(); ++i)
        keys.emplace_back(e.value(i), QLatin1StringView(e.key(i)));
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return keys;
}

bool enumValueOf(const QMetaEnum& e, QStringView text, int& value)
{
    for (const auto& [v, k] : identifiers(e))
        if (sameAsciiNoCase(text, k)) {
            value = v;
            return true;
        }
    return false;
}

bool boolValueOf(QStringView text, bool& value)
{
    // False is the lower of the two values, so it is tried first.
    if (sameAsciiNoCase(text, QLatin1StringView("False"))) {
        value = false;
        return true;
    }
    if (sameAsciiNoCase(text, QLatin1StringView("True"))) {
        value = true;
        return true;
    }
    return false;
}

QString setText(const platform::SetTypeInfo& info, const QVariant& v)
{
    const quint32 mask = info.toMask(v);
    QString s = QStringLiteral("[");
    bool first = true;
    for (int i = 0; i < 32; ++i) {
        if (!(mask & (quint32(1) << i)))
            continue;
        const char* key = info.element.valueToKey(i);
        if (!key)
            continue;
        if (!first)
            s += u',';
        s += QLatin1StringView(key);
        first = false;
    }
    s += u']';
    return s;
}

quint32 setMask(const platform::SetTypeInfo& info, const QString& text)
{
    const auto sep = [](QChar c) { return c == u' ' || c == u',' || c == u'[' || c == u']'; };
    quint32 mask = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && sep(text[i]))
            ++i;
        const qsizetype from = i;
        while (i < n && !sep(text[i]))
            ++i;
        int v = 0;
        if (i > from && enumValueOf(info.element, QStringView(text).mid(from, i - from), v) && v >= 0 && v < 32)
            mask |= quint32(1) << v;
    }
    return mask;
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
    case Kind::Set: text = setText(*platform::FindSetType(p.metaType()), v); break;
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
            if (!enumValueOf(p.enumerator(), text, ord))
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
        nv = info->fromMask(setMask(*info, text));
        break;
    }
    }
    p.write(component, nv);
}
