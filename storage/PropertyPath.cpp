/*
 * Leads from a dotted path to a live property and its text. PodzielNazwe splits the path,
 * ZnajdzKomponent and ZnajdzWlasciwosc look up the object and the property, and the last two
 * functions read or write the value. A failed lookup gives a null pointer or an invalid
 * QMetaProperty, which the following step accepts and answers with no effect.
 */
#include "PropertyPath.h"

#include "platform/Form.h"
#include "platform/PropertyText.h"

namespace {

using platform::PropertyKind;

bool sameName(const QString& a, const QString& b) { return a.toUpper() == b.toUpper(); }

// Property paths keep plain values only; objects and string lists are not reached.
PropertyKind pathKind(const QMetaProperty& p)
{
    const PropertyKind k = platform::KindOf(p);
    return k == PropertyKind::Object || k == PropertyKind::StringList ? PropertyKind::None : k;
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
    // Keeps further dots: "cp.Font.Size" gives "Font.Size", which matches no property name.
    wlasciwosc = path.mid(dot + 1);
    return !komponent.isEmpty() && !wlasciwosc.isEmpty();
}

QObject* ZnajdzKomponent(QObject* owner, const QString& name)
{
    if (!owner)
        return nullptr;
    const QString wanted = name.toUpper();
    // For a form only the component list counts; a miss does not fall back to its QObject
    // children.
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
    // Set first, so each early return leaves the caller a definite answer.
    storable = false;
    if (!component || !p.isValid() || !p.isReadable())
        return {};
    const PropertyKind kind = pathKind(p);
    if (kind == PropertyKind::None)
        return {};
    const QString text = platform::PropertyValueToText(p, p.read(component));
    storable = platform::StorableText(kind, text);
    return text;
}

void UstawWlasciwoscZTekstu(QObject* component, const QMetaProperty& p, const QString& text)
{
    if (!component || !p.isValid() || !p.isWritable() || pathKind(p) == PropertyKind::None)
        return;
    // Written only after a successful conversion, so a rejected text leaves the property as it
    // was.
    QVariant nv;
    if (platform::PropertyValueFromText(p, text, nv))
        p.write(component, nv);
}
