// Storing objects by their Q_PROPERTY metadata and string lists as lists of nodes.
// Properties are visited in meta-object order: the ancestors' first (QObject's objectName
// leads), each class's in declaration order.

#include "xml/qvXML.h"

#include "platform/CodePage.h"
#include "platform/SetType.h"

#include <QLocale>
#include <QMetaEnum>
#include <QMetaProperty>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

enum class Kind { None, Integer, Int64, AnsiChar, WideChar, Enum, Bool, Float, Double, String, AnsiString,
                  Variant, Set, Object, StringList };

Kind kindOf(const QMetaProperty& p)
{
    if (p.isEnumType())
        return p.isFlagType() ? Kind::None : Kind::Enum;
    const QMetaType t = p.metaType();
    if (platform::FindSetType(t))
        return Kind::Set;
    if (t.flags() & QMetaType::PointerToQObject)
        return Kind::Object;
    switch (t.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
        return Kind::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Kind::Int64;
    case QMetaType::Char: return Kind::AnsiChar;
    case QMetaType::QChar:
    case QMetaType::Char16: return Kind::WideChar;
    case QMetaType::Bool: return Kind::Bool;
    case QMetaType::Float: return Kind::Float;
    case QMetaType::Double: return Kind::Double;
    case QMetaType::QString: return Kind::String;
    case QMetaType::QByteArray: return Kind::AnsiString;
    case QMetaType::QVariant: return Kind::Variant;
    case QMetaType::QStringList: return Kind::StringList;
    default: return Kind::None;
    }
}

} // namespace

void TqvXMLNode::WriteStrings(const QStringList& ss)
{
    TqvXMLNode* items = NodeByName(QStringLiteral("Items"), true, nNormal, false);
    for (const QString& line : ss)
        items->Append(QStringLiteral("i"), nNormal)->SetValue(line);
}

void TqvXMLNode::ReadStrings(QStringList& ss)
{
    TqvXMLNode* items = NodeByName(QStringLiteral("Items"), true, nNormal, false);
    ss.reserve(ss.size() + items->Count());
    for (int i = 0; i < items->Count(); ++i)
        ss.append(items->NodeByIndex(i)->Value());
}

void TqvXMLNode::WriteObject(QObject* obj)
{
    if (!obj)
        return;
    if (auto* so = qobject_cast<TqvXMLStorageObject*>(obj)) {
        so->SaveToXMLNode(this);
        if (!so->StorePropertiesInXML())
            return;
    }
    const QMetaObject* mo = obj->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        const Kind kind = kindOf(p);
        if (kind == Kind::None)
            continue;
        const QString name = QString::fromLatin1(p.name());
        const QVariant v = p.read(obj);
        if (kind == Kind::Object) {
            NodeByName(name, true, nNormal, false)->WriteObject(v.value<QObject*>());
            continue;
        }
        if (kind == Kind::StringList) {
            NodeByName(name, true, nNormal, false)->WriteStrings(v.toStringList());
            continue;
        }
        QString text;
        switch (kind) {
        case Kind::Integer:
            text = QString::number(qint32(v.toLongLong()));
            break;
        case Kind::Int64: text = QString::number(v.toLongLong()); break;
        case Kind::AnsiChar: text = QString(platform::CharFromAnsi(uchar(v.value<char>()))); break;
        case Kind::WideChar: text = QString(QChar(char16_t(v.toUInt()))); break;
        case Kind::Bool: text = v.toBool() ? QStringLiteral("True") : QStringLiteral("False"); break;
        case Kind::Enum: {
            const int ord = v.toInt();
            const char* key = p.enumerator().valueToKey(ord);
            text = key ? QString::fromLatin1(key) : QString::number(ord);
            break;
        }
        // Floats are written with '.' whatever the locale, so files move between machines.
        case Kind::Float: text = FormatFloatGeneral(v.toFloat(), 7); break;
        case Kind::Double: text = FormatFloatGeneral(v.toDouble(), 15); break;
        case Kind::String: text = v.toString(); break;
        case Kind::AnsiString: text = platform::FromAnsi(v.toByteArray()); break;
        case Kind::Variant: text = v.value<QVariant>().toString(); break;
        case Kind::Set: text = platform::SetToText(*platform::FindSetType(p.metaType()), v); break;
        default: continue;
        }
        NodeByName(name, true, nNormal, false)->SetValue(text);
    }
}

bool TqvXMLNode::ReadObject(QObject* obj)
{
    if (!obj)
        return true;
    if (auto* so = qobject_cast<TqvXMLStorageObject*>(obj)) {
        so->LoadFromXMLNode(this);
        if (!so->StorePropertiesInXML())
            return true;
    }
    const QMetaObject* mo = obj->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        const Kind kind = kindOf(p);
        if (kind == Kind::None)
            continue;
        TqvXMLNode* node = NodeByName(QString::fromLatin1(p.name()), false, nNormal, false);
        if (!node)
            continue;
        if (kind == Kind::Object) {
            // the object held now is filled in place; the property is not assigned
            if (!node->ReadObject(p.read(obj).value<QObject*>()))
                return false;
            continue;
        }
        // A property without a setter is stored but never assigned.
        if (!p.isWritable())
            continue;
        const QString text = node->Value();
        QVariant nv;
        switch (kind) {
        case Kind::Integer: {
            const qint64 x = XMLTextToInt(text, 0);
            nv = QVariant(qint32(x < std::numeric_limits<qint32>::min() || x > std::numeric_limits<qint32>::max() ? 0 : x));
            break;
        }
        case Kind::Int64: nv = QVariant(XMLTextToInt(text, 0)); break;
        case Kind::AnsiChar: {
            const int b = text.isEmpty() ? 0 : platform::AnsiFromChar(text[0]);
            nv = QVariant::fromValue(char(b < 0 ? '?' : b));
            break;
        }
        case Kind::WideChar: nv = QVariant::fromValue(text.isEmpty() ? QChar() : text[0]); break;
        case Kind::Bool: {
            int b = 0;
            if (platform::SameAsciiNoCase(text, "False"))
                b = 0;
            else if (platform::SameAsciiNoCase(text, "True"))
                b = 1;
            else
                continue;
            nv = QVariant(b != 0);
            break;
        }
        case Kind::Enum: {
            int ord = 0;
            if (!platform::EnumValueOf(p.enumerator(), text, ord))
                continue;
            nv = QVariant(ord);
            break;
        }
        case Kind::Float:
        case Kind::Double: {
            QString t = text;
            const qsizetype dot = t.indexOf(u'.');
            const QLocale loc;
            if (dot >= 0)
                t.replace(dot, 1, loc.decimalPoint());
            bool ok = false;
            const double d = loc.toDouble(t.trimmed(), &ok);
            if (!ok)
                return false;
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
        case Kind::StringList: {
            QStringList list = p.read(obj).toStringList();
            node->ReadStrings(list);
            nv = QVariant(list);
            break;
        }
        default: continue;
        }
        p.write(obj, nv);
    }
    return true;
}
