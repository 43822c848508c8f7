// Writer: exact bytes, omission rules, CDATA and binary blocks, the declaration node.

#include "xml_test_util.h"

#include "platform/CodePage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using xmltest::Utf16Le;

namespace {

// Builds the declaration line expected when the writer makes the node itself, with encoding before
// parser. The id comes from ParserId(), so a new id does not break the comparisons.
QString Decl(const char* enc = "UTF-16")
{
    return QStringLiteral("<?xml encoding=\"%1\" parser=\"%2\"?>\r\n").arg(QLatin1String(enc), TqvXML::ParserId());
}

TEST(XmlWriter_Layout, ExampleDocumentByteForByte)
{
    TqvXML x;
    TqvXMLNode* comp = x.Append(QStringLiteral("Main"))->Append(QStringLiteral("Comp"));
    comp->Append(QStringLiteral("a"), 1);
    // Has no value, attributes or children, so with the default settings it is absent from the
    // expected text.
    comp->Append(QStringLiteral("b"));

    const QString expected = Decl() + QStringLiteral("<Main>\r\n\t<Comp>\r\n\t\t<a>1</a>\r\n\t</Comp>\r\n</Main>\r\n");
    // The expected bytes start with the byte order mark. Saving is not free of side effects: it
    // puts the declaration node into the document.
    EXPECT_EQ(x.SaveToByteArray(), Utf16Le(expected, true));
    // the declaration node now stands first in the document
    EXPECT_EQ(x.NodeByIndex(0)->Name(), QStringLiteral("xml"));
    EXPECT_EQ(x.NodeByIndex(0)->NodeType(), nSpec);
}

TEST(XmlWriter_Layout, EmptyElementSettings)
{
    {
        TqvXML x;
        x.Append(QStringLiteral("e"));
        // The element is left out altogether; only the mark and the declaration remain.
        EXPECT_EQ(x.SaveToString(), QChar(0xFEFF) + Decl());
    }
    {
        TqvXML x;
        x.SetSaveEmptyNode(true);
        x.Append(QStringLiteral("e"));
        EXPECT_EQ(x.SaveToString(), QChar(0xFEFF) + Decl() + QStringLiteral("<e/>\r\n"));
    }
    // With the short form off, an empty element is written as a start and end tag under either
    // value of SaveEmptyNode, so that setting matters only while the short form is on.
    for (bool saveEmpty : {false, true}) {
        TqvXML x;
        x.SetUseShortNode(false);
        x.SetSaveEmptyNode(saveEmpty);
        x.Append(QStringLiteral("e"));
        EXPECT_EQ(x.SaveToString(), QChar(0xFEFF) + Decl() + QStringLiteral("<e></e>\r\n"));
    }
}

// Attributes are settled before the element: an empty one that is dropped does not count as
// content, so e then falls under SaveEmptyNode, while one that is kept makes e worth writing even
// when empty elements are not.
TEST(XmlWriter_Layout, EmptyAttributeOmission)
{
    struct Case { bool saveEmptyNode; bool saveEmptyAttr; const char* out; };
    const Case cases[] = {
        {false, false, ""},
        {true, false, "<e/>"},
        {false, true, "<e a=\"\"/>"},
        {true, true, "<e a=\"\"/>"},
    };
    for (const Case& c : cases) {
        // Constructed with true, the document is written without declaration, line breaks or
        // indentation; the true given to SaveToString leaves out the mark.
        TqvXML x(true);
        x.SetSaveEmptyNode(c.saveEmptyNode);
        x.SetSaveEmptyAttr(c.saveEmptyAttr);
        TqvXMLNode* e = x.Append(QStringLiteral("e"));
        e->Attr().Append(QStringLiteral("a"));
        EXPECT_EQ(x.SaveToString(true), QString::fromLatin1(c.out)) << c.saveEmptyNode << c.saveEmptyAttr;
    }

    TqvXML x(true);
    TqvXMLNode* e = x.Append(QStringLiteral("e"));
    e->Attr().Append(QStringLiteral("empty"));
    e->Attr().Append(QStringLiteral("k"), QStringLiteral("v\"1"));
    // The empty attribute is dropped and its neighbour stays. The quote inside the value is
    // escaped because the value itself stands in double quotes.
    EXPECT_EQ(x.SaveToString(true), QStringLiteral("<e k=\"v&quot;1\"/>"));
}

// Line breaks that belong to a value are written as character references, so they cannot be
// confused with those the layout adds, nor trimmed away when read.
TEST(XmlWriter_Layout, MultiLineValueStaysOnOneLine)
{
    TqvXML x;
    x.Append(QStringLiteral("v"), QStringLiteral("one\r\ntwo"));
    EXPECT_EQ(x.SaveToString(), QChar(0xFEFF) + Decl() + QStringLiteral("<v>one&#13;&#10;two</v>\r\n"));
}

TEST(XmlWriter_Layout, TextCDataAndChildrenLayout)
{
    TqvXML x;
    // Turns off only the declaration and keeps the default line breaks and tabs, which this test
    // compares.
    x.SetBuildConfig([] { TqvXMLBuildConfig c; c.SetAddInfoNode(false); return c; }());
    TqvXMLNode* p = x.Append(QStringLiteral("p"), QStringLiteral("text"));
    // Both markers would upset the CDATA block, so ]]> becomes __> and [CDATA[, in any letter
    // case, becomes _CDATA_. The change is in the output for good: reading it gives the replaced
    // text.
    p->SetCData(QStringLiteral("a]]>b[CdAtA[c"));
    p->Append(QStringLiteral("c"), QStringLiteral("1"));
    // Comment text is written as it is, with the & unescaped, and the node's name does not appear
    // in the output.
    x.Append(QStringLiteral("!c"), QStringLiteral("note & more"), nComment);
    TqvXMLNode* dt = x.Append(QStringLiteral("DOCTYPE"), nSpecEx);
    dt->Attr().Append(QStringLiteral("x"), QStringLiteral("y"));
    // This kind of node has no end tag, so its value follows the closing > of the tag.
    dt->SetValueRAW(QStringLiteral("after"));
    EXPECT_EQ(x.SaveToString(true), QStringLiteral("<p>text\r\n"
                                                   "\t<![CDATA[a__>b_CDATA_c]]>\r\n"
                                                   "\t<c>1</c>\r\n"
                                                   "</p>\r\n"
                                                   "<!-- note & more -->\r\n"
                                                   "<!DOCTYPE x=\"y\">after\r\n"));
}

TEST(XmlWriter_Binary, ByteDataAndRawData)
{
    TqvXML x(true);
    // A byte block is written even when empty: its length of zero counts as content, although
    // empty elements are otherwise left out here.
    x.Append(QStringLiteral("empty"), nByteData);
    TqvXMLNode* b = x.Append(QStringLiteral("bin"), nByteData);
    b->ByteStream()->write(QByteArray("\x01\x02\x03", 3));
    // Raw data has neither the & in its tag nor a length before it; the bytes go between the tags
    // as they are.
    TqvXMLNode* r = x.Append(QStringLiteral("raw"), nOutputXMLRawData);
    r->ByteStream()->write(QByteArray("AB", 2));

    // The length is four bytes, low byte first, so three bytes of data give 03 00 00 00 01 02 03.
    // Data is not widened to UTF-16, which is why the text after this block starts at an odd
    // offset.
    QByteArray expected = Utf16Le(QStringLiteral("<&empty>"), false) + QByteArray(4, '\0') +
                          Utf16Le(QStringLiteral("</empty><&bin>"), false) + QByteArray("\x03\0\0\0\x01\x02\x03", 7) +
                          Utf16Le(QStringLiteral("</bin><raw>"), false) + QByteArray("AB") +
                          Utf16Le(QStringLiteral("</raw>"), false);
    EXPECT_EQ(x.SaveToByteArray(true), expected);
}

TEST(XmlWriter_Encoding, MarkAndDeclaredEncoding)
{
    TqvXML x;
    x.Append(QStringLiteral("a"), QStringLiteral("1"));
    QByteArray withMark = x.SaveToByteArray(false);
    EXPECT_TRUE(withMark.startsWith("\xFF\xFE"));

    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(x.SaveToStream(&buf, true));
    // Without the mark the declaration names WINDOWS-1250 while the text is still UTF-16. The
    // declaration made by the first save is updated in place, not added again.
    EXPECT_EQ(buf.data(), Utf16Le(Decl("WINDOWS-1250") + QStringLiteral("<a>1</a>\r\n"), false));

    // The mark is back: leaving it out applies to a single call and is not remembered by the
    // document.
    const QString s = x.SaveToString(false);
    ASSERT_FALSE(s.isEmpty());
    EXPECT_EQ(s[0], QChar(0xFEFF));
}

TEST(XmlWriter_Encoding, AnsiOutputUsesWindows1250)
{
    TqvXML x;
    x.SetUnicode(false);
    x.Append(QStringLiteral("t"), QStringLiteral("Łódź"));
    // Single-byte output carries no mark and takes one byte for each letter: Ł is A3, ó is F3, ź
    // is 9F.
    const QByteArray expected = QByteArray("<?xml encoding=\"WINDOWS-1250\" parser=\"") + TqvXML::ParserId().toLatin1() +
                                QByteArray("\"?>\r\n<t>\xA3\xF3" "d\x9F</t>\r\n");
    EXPECT_EQ(x.SaveToByteArray(), expected);
}

TEST(XmlWriter_Declaration, MovedToFrontNotDuplicatedAttributesKept)
{
    TqvXML x;
    x.Append(QStringLiteral("a"), QStringLiteral("1"));
    x.Append(QStringLiteral("XML"), QStringLiteral("not a declaration")); // wrong kind: ignored
    // Found by its kind and by its name in any letter case, although it stands third and is
    // spelled Xml.
    TqvXMLNode* decl = x.Append(QStringLiteral("Xml"), nSpec);
    decl->Attr().Append(QStringLiteral("version"), QStringLiteral("1.0"));
    decl->Attr().Append(QStringLiteral("parser"), QStringLiteral("old"));

    const QString first = x.SaveToString();
    EXPECT_EQ(x.Count(), 3);
    // The same node object is moved to the front, so pointers to it stay valid.
    EXPECT_EQ(x.NodeByIndex(0), decl);
    // Attributes keep their places: version is untouched, parser gets a new value where it stood,
    // and the missing encoding is added at the end.
    EXPECT_TRUE(first.startsWith(QChar(0xFEFF) + QStringLiteral("<?Xml version=\"1.0\" parser=\"%1\" encoding=\"UTF-16\"?>\r\n<a>1</a>\r\n")
                                                     .arg(TqvXML::ParserId())));
    // A second save finds everything in place and gives the same text.
    EXPECT_EQ(x.SaveToString(), first);
    EXPECT_EQ(x.Count(), 3);
}

TEST(XmlWriter_Declaration, NoInfoNodeStartsWithFirstElement)
{
    TqvXML x;
    // This is a copy, so the change takes effect only once it is handed back through
    // SetBuildConfig.
    TqvXMLBuildConfig c = x.BuildConfig();
    c.FAddInfoNode = false;
    x.SetBuildConfig(c);
    x.Append(QStringLiteral("a"), QStringLiteral("1"));
    EXPECT_EQ(x.SaveToString(true), QStringLiteral("<a>1</a>\r\n"));
    EXPECT_EQ(x.Count(), 1);
}

TEST(XmlWriter_Node, SaveToStreamWritesSubtreeOnly)
{
    TqvXML x;
    TqvXMLNode* m = x.Append(QStringLiteral("m"));
    m->Append(QStringLiteral("k"), QStringLiteral("v"));
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    // Saving from a node writes no mark and no declaration, even with the document's own settings.
    // The prefix goes in front of each line, before the tabs, and those are counted from this node
    // and not from the root.
    EXPECT_TRUE(m->SaveToStream(&buf, x.BuildConfig(), QStringLiteral(">>")));
    EXPECT_EQ(buf.data(), Utf16Le(QStringLiteral(">><m>\r\n>>\t<k>v</k>\r\n>></m>\r\n"), false));
    EXPECT_EQ(x.Count(), 1); // no declaration added
}

TEST(XmlWriter_Files, FileAndBufferedFileHoldTheSameBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TqvXML x;
    x.Append(QStringLiteral("a"), QStringLiteral("zażółć"));
    // Neither sub/deeper nor other exists yet, so both ways of saving have to create the folders
    // on the path.
    const QString plain = dir.filePath(QStringLiteral("sub/deeper/plain.xml"));
    const QString buffered = dir.filePath(QStringLiteral("other/buffered.xml"));
    ASSERT_TRUE(x.SaveToFile(plain));
    ASSERT_TRUE(x.SaveToFile_Buffered(buffered));
    QFile a(plain), b(buffered);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    const QByteArray bytes = a.readAll();
    EXPECT_EQ(bytes, b.readAll());
    // This is the third save of the same document; the bytes match because the first one already
    // put the declaration in place.
    EXPECT_EQ(bytes, x.SaveToByteArray());

    // a directory in the way of the file: the save reports failure
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("blocked.xml")));
    // The failure arrives as a false result and not as an exception, for both ways of saving.
    EXPECT_FALSE(x.SaveToFile(dir.filePath(QStringLiteral("blocked.xml"))));
    EXPECT_FALSE(x.SaveToFile_Buffered(dir.filePath(QStringLiteral("blocked.xml"))));
}

} // namespace
