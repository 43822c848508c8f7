/*
 * Turns texts into UTF-16 bytes and loaded trees into plain text that a test can compare. LoadText
 * fills a TqvXML; Dump then prints its root's stored value and CDATA and hands each child to
 * DumpNode, which recurses with a greater depth, so the output follows document order.
 */
#pragma once
// Helpers shared by the XML tests: byte images of texts and a printable dump of a tree.

#include "xml/qvXML.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace xmltest {

inline QByteArray Utf16Le(const QString& s, bool withMark)
{
    QByteArray b;
    if (withMark)
        b.append("\xFF\xFE", 2);
    for (QChar c : s) {
        // Low byte first: U+0105 becomes 05 01. A character above U+FFFF arrives as two surrogates
        // and gives four bytes.
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

// One line per node: indentation, kind, name, attributes, stored value, CDATA, end-tag flag.
inline void DumpNode(const TqvXMLNode* n, int depth, QString& out, bool withEndTag)
{
    out += QString(depth * 2, u' ');
    out += QString::number(int(n->NodeType())) + u':' + n->Name();
    for (int i = 0; i < n->Attr().Count(); ++i) {
        const TqvXMLAttr* a = n->Attr().AttrByIndex(i);
        out += u' ' + a->Name() + QLatin1String("=[") + a->ValueRAW() + u']';
    }
    // Empty parts are left out, so an empty value and a missing one look the same in the dump.
    if (!n->ValueRAW().isEmpty())
        out += QLatin1String(" v=[") + n->ValueRAW() + u']';
    if (!n->CData().isEmpty())
        out += QLatin1String(" cdata=[") + n->CData() + u']';
    if (n->ByteStreamSize() > 0)
        out += QLatin1String(" bytes=") + QString::fromLatin1(n->ByteStream()->data().toHex());
    if (withEndTag && n->HasEndTag())
        out += QLatin1String(" /e");
    out += u'\n';
    for (int i = 0; i < n->Count(); ++i)
        DumpNode(n->NodeByIndex(i), depth + 1, out, withEndTag);
}

inline QString Dump(const TqvXML& x, bool withEndTag = false)
{
    QString out;
    // The root's own name and attributes are not printed, and its children start at depth 0.
    const TqvXMLNode* root = x.MainNode();
    if (!root->ValueRAW().isEmpty())
        out += QLatin1String("root v=[") + root->ValueRAW() + QLatin1String("]\n");
    if (!root->CData().isEmpty())
        out += QLatin1String("root cdata=[") + root->CData() + QLatin1String("]\n");
    for (int i = 0; i < root->Count(); ++i)
        DumpNode(root->NodeByIndex(i), 0, out, withEndTag);
    return out;
}

inline bool LoadText(TqvXML& x, const QString& text, const TqvXMLOnParseNode& cb = {})
{
    return x.LoadFromString(text, true, cb);
}

} // namespace xmltest
