#pragma once
// Component properties named by a dotted path ("cp.BaudRate", "CategoryPanel1.Collapsed"):
// finding the component among its owner's components, finding the property by its
// Q_PROPERTY name, and turning the value into a text and back. Names are matched without
// regard to case. Only one level: "cp.Font.Size" names no property.
//
// The texts are those of platform/PropertyText.h (a floating-point text that does not parse
// throws EConvertError); object and string-list properties are not reached by a path.

#include <QMetaProperty>
#include <QObject>
#include <QString>

// Splits at the first "."; true only when both parts are non-empty.
bool PodzielNazwe(const QString& path, QString& komponent, QString& wlasciwosc);

// The first component owned by owner whose name matches. A form's components are its
// explicit list (platform/Form.h); any other owner owns its direct children.
QObject* ZnajdzKomponent(QObject* owner, const QString& name);

// The first property of the object's class (base classes first) whose name matches; an
// invalid QMetaProperty when there is none.
QMetaProperty ZnajdzWlasciwosc(const QObject* component, const QString& name);

// The property's value as text; storable is false when the text is not to be kept (an
// unsupported type, or an empty text of a type other than a string or a wide character).
QString WlasciwoscJakoTekst(const QObject* component, const QMetaProperty& property, bool& storable);

// Applies the text to the property; does nothing for unsupported types and read-only
// properties. Throws EConvertError for a floating-point text that does not parse.
void UstawWlasciwoscZTekstu(QObject* component, const QMetaProperty& property, const QString& text);
