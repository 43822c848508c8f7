// Storing objects by their Q_PROPERTY metadata and string lists as lists of nodes.
// Properties are visited in meta-object order: the ancestors' first (QObject's objectName
// leads), each class's in declaration order.

#include "xml/qvXML.h"

#include "platform/PropertyText.h"

#include <QMetaProperty>

using platform::PropertyKind;

// Copies a QObject's properties to and from child nodes named after them. WriteObject and
// ReadObject select properties by the same KindOf test and recurse into object-valued ones, so
// nested nodes follow nested objects. String lists go through WriteStrings and ReadStrings, one
// "i" node per line under "Items"; other kinds travel as converted text. A TqvXMLStorageObject
// first handles the node itself and may end the work there.
void TqvXMLNode::WriteStrings(const QStringList& ss)
{
    TqvXMLNode* items = NodeByName(QStringLiteral("Items"), true, nNormal, false);
    for (const QString& line : ss)
        items->Append(QStringLiteral("i"), nNormal)->SetValue(line);
}

// Appends to ss without clearing it, so the caller decides what comes before the stored lines.
void TqvXMLNode::ReadStrings(QStringList& ss)
{
    TqvXMLNode* items = NodeByName(QStringLiteral("Items"), true, nNormal, false);
    ss.reserve(ss.size() + items->Count());
    for (int i = 0; i < items->Count(); ++i)
        ss.append(items->NodeByIndex(i)->Value());
}

void TqvXMLNode::WriteObject(QObject* obj)
{
    // Ends the recursion for a null object property, whose node the caller has already requested.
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
        const PropertyKind kind = platform::KindOf(p);
        if (kind == PropertyKind::None)
            continue;
        const QString name = QString::fromLatin1(p.name());
        const QVariant v = p.read(obj);
        TqvXMLNode* node = NodeByName(name, true, nNormal, false);
        if (kind == PropertyKind::Object)
            node->WriteObject(v.value<QObject*>());
        else if (kind == PropertyKind::StringList)
            node->WriteStrings(v.toStringList());
        else
            node->SetValue(platform::PropertyValueToText(p, v));
    }
}

void TqvXMLNode::ReadObject(QObject* obj)
{
    // A null object property stays null: its stored branch is skipped and no object is created.
    if (!obj)
        return;
    if (auto* so = qobject_cast<TqvXMLStorageObject*>(obj)) {
        so->LoadFromXMLNode(this);
        if (!so->StorePropertiesInXML())
            return;
    }
    const QMetaObject* mo = obj->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        const PropertyKind kind = platform::KindOf(p);
        if (kind == PropertyKind::None)
            continue;
        TqvXMLNode* node = NodeByName(QString::fromLatin1(p.name()), false, nNormal, false);
        // With no node stored under its name, the property keeps its current value.
        if (!node)
            continue;
        if (kind == PropertyKind::Object) {
            // the object held now is filled in place; the property is not assigned
            node->ReadObject(p.read(obj).value<QObject*>());
            continue;
        }
        // A property without a setter is stored but never assigned.
        if (!p.isWritable())
            continue;
        QVariant nv;
        if (kind == PropertyKind::StringList) {
            // Starts from the current list: a property holding [a] with b and c stored is assigned
            // [a, b, c].
            QStringList list = p.read(obj).toStringList();
            node->ReadStrings(list);
            nv = QVariant(list);
        } else if (!platform::PropertyValueFromText(p, node->Value(), nv)) {
            // Text that fails to convert leaves the property unchanged, and the loop goes on.
            continue;
        }
        p.write(obj, nv);
    }
}
