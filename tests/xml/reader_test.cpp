// Reader: encodings, texts, attributes, special nodes, end tags, the callback, failures,
// hostile input, and write-then-read.

#include "xml_test_util.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using xmltest::Dump;
using xmltest::LoadText;
using xmltest::Utf16Le;

namespace {

QString L(const char* s)
{
    return QString::fromUtf8(s);
}

TEST(XmlReader_Encoding, Utf16WithMarkVersusAnsi)
{
    TqvXML x;
    x.SetUnicode(false);
    ASSERT_TRUE(x.LoadFromBuffer(Utf16Le(L("<t>Łódź</t>"), true)));
    EXPECT_TRUE(x.Unicode());
    EXPECT_EQ(x.NodeByName(L("t"))->Value(), L("Łódź"));

    ASSERT_TRUE(x.LoadFromBuffer(QByteArray("<t a=\"\xA3\">\xA3\xF3" "d\x9F</t>")));
    EXPECT_FALSE(x.Unicode());
    EXPECT_EQ(x.NodeByName(L("t"))->Value(), L("Łódź"));
    EXPECT_EQ(x.NodeByName(L("t"))->Attr().AttrByName(L("a"))->Value(), L("Ł"));
}

TEST(XmlReader_Encoding, DeclarationIsNotLookedAt)
{
    const QByteArray noMark = Utf16Le(L("<?xml encoding=\"UTF-16\"?><a>1</a>"), false);
    TqvXML x;
    x.LoadFromBuffer(noMark);
    EXPECT_FALSE(x.Unicode());
    EXPECT_EQ(x.NodeByName(L("a")), nullptr); // bytes read as single-byte text

    ASSERT_TRUE(x.LoadFromBuffer(noMark, true));
    EXPECT_TRUE(x.Unicode());
    EXPECT_EQ(x.NodeByName(L("a"))->Value(), L("1"));
    EXPECT_EQ(x.NodeByIndex(0)->Name(), L("xml"));

    // forced UTF-16 keeps a mark as a character of the top-level text; an odd last byte is ignored
    ASSERT_TRUE(x.LoadFromBuffer(Utf16Le(L("<a>1</a>"), true) + QByteArray("x"), true));
    EXPECT_EQ(x.MainNode()->ValueRAW(), QString(QChar(0xFEFF)));
    EXPECT_EQ(x.NodeByName(L("a"))->Value(), L("1"));
}

TEST(XmlReader_Sources, ShortEmptyAndMissingInputs)
{
    TqvXML x;
    x.Append(L("keep"));
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    EXPECT_FALSE(x.LoadFromStream(&empty));
    EXPECT_FALSE(x.LoadFromFile(L("/nonexistent/dir/file.xml")));
    EXPECT_EQ(x.Count(), 1); // untouched

    QByteArray one("<");
    QBuffer b(&one);
    b.open(QIODevice::ReadOnly);
    EXPECT_FALSE(x.LoadFromStream(&b));
    EXPECT_EQ(x.Count(), 0); // cleared by the parse that failed

    // a stream is read from its current position
    QByteArray data = QByteArray("garbage") + Utf16Le(L("<a>1</a>"), true);
    QBuffer s(&data);
    s.open(QIODevice::ReadOnly);
    s.seek(7);
    ASSERT_TRUE(x.LoadFromStream(&s));
    EXPECT_EQ(x.NodeByName(L("a"))->Value(), L("1"));
    s.seek(data.size());
    EXPECT_FALSE(x.LoadFromStream(&s));
    EXPECT_EQ(x.Count(), 1);
}

TEST(XmlReader_Sources, FilesBothWays)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(L("a.xml"));
    TqvXML w;
    w.Append(L("Main"))->Append(L("v"), L("zażółć <&>"));
    ASSERT_TRUE(w.SaveToFile(path));

    TqvXML a, b;
    ASSERT_TRUE(a.LoadFromFile(path));
    ASSERT_TRUE(b.LoadFromFile_Buffered(path));
    EXPECT_EQ(Dump(a), Dump(w));
    EXPECT_EQ(Dump(b), Dump(w));

    QFile empty(dir.filePath(L("empty.xml")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(a.LoadFromFile(empty.fileName()));
    EXPECT_FALSE(a.LoadFromFile_Buffered(empty.fileName()));
    EXPECT_EQ(Dump(a), Dump(w));
}

TEST(XmlReader_Text, PiecesAroundChildrenAndTrimming)
{
    TqvXML x;
    ASSERT_TRUE(LoadText(x, L("<p>\n  before <c>in</c>\n after\n</p>")));
    EXPECT_EQ(x.NodeByName(L("p"))->ValueRAW(), L("beforeafter"));
    EXPECT_EQ(x.NodeByPath(L("p\\c"))->ValueRAW(), L("in"));

    x.SetTrimData(false);
    ASSERT_TRUE(LoadText(x, L("<p>\n  <e/>\n  <c> x </c>\n</p>")));
    EXPECT_EQ(Dump(x), L("0:p v=[\n  ]\n"
                         "  0:e v=[\n  ]\n"
                         "  0:c v=[ x ]\n"));
}

TEST(XmlReader_Text, TextAfterEmptyElementBelongsToIt)
{
    TqvXML x;
    ASSERT_TRUE(LoadText(x, L("<p><e/>tail<f/></p>")));
    EXPECT_EQ(Dump(x), L("0:p\n  0:e v=[tail]\n  0:f\n"));
}

TEST(XmlReader_Attributes, Forms)
{
    const struct { const char* in; const char* dump; } cases[] = {
        {"<a x=\"1 &amp; &#10;\"/>", "0:a x=[1 &amp; &#10;]\n"},
        {"<a x = 'v' y=\"w\" />", "0:a x=[v] y=[w]\n"},
        {"<a x=\"it's\"/>", "0:a x=[it] s\"/=[]\n"}, // a value ends at a quote of either kind; '/' may stand in a name
        {"<a flag other>t</a>", "0:a flag=[] other=[] v=[t]\n"},
        {"<a \"bare\" 'x' />", "0:a =[bare] =[x]\n"},
        {"<?xml?>", "1:xml\n"},
        {"<?pi a=\"1\" b?>", "1:pi a=[1] b?=[]\n"},
        {"<!DOCTYPE html>", "2:DOCTYPE html=[]\n"},
    };
    for (const auto& c : cases) {
        TqvXML x;
        EXPECT_TRUE(LoadText(x, L(c.in))) << c.in;
        EXPECT_EQ(Dump(x), L(c.dump)) << c.in;
    }
    TqvXML x;
    ASSERT_TRUE(LoadText(x, L("<a x=\"1 &amp; &#10;\"/>")));
    EXPECT_EQ(x.NodeByName(L("a"))->Attr().AttrByName(L("X"))->Value(), L("1 & \n"));
}

TEST(XmlReader_Special, CommentsCDataAndBlocks)
{
    TqvXML x;
    ASSERT_TRUE(LoadText(x, L("<!--  note  --><p>a<![CDATA[one]]>b<![cdata[<two>]]>c</p><!-- open")));
    EXPECT_EQ(Dump(x), L("3: v=[note]\n"
                         "0:p v=[abc] cdata=[<two>]\n"
                         "3: \n").trimmed() + u'\n');
}

TEST(XmlReader_Special, CDataAtEndTakesTheRest)
{
    TqvXML x;
    ASSERT_TRUE(LoadText(x, L("<p><![CDATA[never closed")));
    EXPECT_EQ(x.NodeByName(L("p"))->CData(), QString());
}

TEST(XmlReader_Binary, BlocksReadFromUtf16Only)
{
    TqvXML w(true);
    w.Append(L("bin"), nByteData)->ByteStream()->write(QByteArray("\x01\x02\x03\x04", 4));
    w.Append(L("after"), L("1"));
    const QByteArray bytes = w.SaveToByteArray(false);

    TqvXML x;
    ASSERT_TRUE(x.LoadFromBuffer(bytes));
    TqvXMLNode* bin = x.NodeByName(L("bin"));
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->NodeType(), nByteData);
    EXPECT_EQ(bin->ByteStream()->data(), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(bin->ByteStream()->pos(), 0);
    EXPECT_EQ(x.NodeByName(L("after"))->Value(), L("1"));

    // an odd length leaves the reader off its character grid: it must still stay inside
    TqvXML odd(true);
    odd.Append(L("bin"), nByteData)->ByteStream()->write(QByteArray("\x01\x02\x03", 3));
    odd.Append(L("after"), L("1"));
    TqvXML y;
    // the text after the block is read from the odd offset as it was written; the input's
    // odd last byte, the top half of the final '>', is ignored, so the last end tag is cut
    EXPECT_FALSE(y.LoadFromBuffer(odd.SaveToByteArray(false)));
    EXPECT_EQ(y.NodeByName(L("bin"))->ByteStream()->data(), QByteArray("\x01\x02\x03", 3));
    ASSERT_NE(y.NodeByName(L("after")), nullptr);
    EXPECT_EQ(y.NodeByName(L("after"))->Value(), L("1"));

    // ANSI input widens every byte: the block's bytes are not those written
    TqvXML z;
    z.LoadFromBuffer(QByteArray("<&b>\x02\x00\x00\x00xy</b>", 14));
    EXPECT_NE(z.NodeByName(L("b"))->ByteStream()->data(), QByteArray("xy"));
}

TEST(XmlReader_Binary, LengthsPastTheEndStayInside)
{
    const QByteArray head = Utf16Le(L("<&b>"), true);
    const QByteArray cases[] = {
        head,                                               // no length at all
        head + QByteArray("\x10\x00", 2),                   // half a length
        head + QByteArray("\xFF\xFF\xFF\xFF" "ab", 6),      // length far beyond the input
        head + QByteArray("\x05\x00\x00\x00" "abcd", 8),    // one byte short
    };
    for (const QByteArray& in : cases) {
        TqvXML x;
        EXPECT_TRUE(x.LoadFromBuffer(in)); // the element is open at the end: accepted as read
        ASSERT_NE(x.NodeByName(L("b")), nullptr);
        EXPECT_EQ(x.NodeByName(L("b"))->ByteStreamSize(), 0);
    }
}

TEST(XmlReader_EndTags, MismatchedWithAndWithoutAllowNoEndTag)
{
    const QString text = L("<html><p>one<br>two</p><img src=\"a\"><b>x</b></html>");
    TqvXML strict;
    EXPECT_FALSE(LoadText(strict, text));
    // the enclosing elements stay with what was read; the error's own node is kept as read
    EXPECT_EQ(Dump(strict), L("0:html\n  0:p v=[one]\n    0:br v=[two]\n"));

    TqvXML lax;
    lax.SetAllowNoEndTag(true);
    ASSERT_TRUE(LoadText(lax, text));
    EXPECT_EQ(Dump(lax, true), L("0:html /e\n"
                                 "  0:p v=[one] /e\n"
                                 "    0:br v=[two]\n"
                                 "  0:img src=[a]\n"
                                 "  0:b v=[x] /e\n"));

    // an unclosed element swallowing several levels
    TqvXML deep;
    deep.SetAllowNoEndTag(true);
    ASSERT_TRUE(LoadText(deep, L("<r><a><b><c>1</c></r><s/>")));
    // hoisting lifts one level per pass: b comes up beside a but keeps c
    EXPECT_EQ(Dump(deep), L("0:r\n  0:a\n  0:b\n    0:c v=[1]\n0:s\n"));

    TqvXML x;
    EXPECT_FALSE(LoadText(x, L("<a></b>")));
    EXPECT_FALSE(LoadText(x, L("<a></a x>")));
    EXPECT_TRUE(LoadText(x, L("<a></A  >")));
    EXPECT_FALSE(LoadText(x, L("</a>")));
}

TEST(XmlReader_EndTags, OpenAtEndIsAccepted)
{
    TqvXML x;
    ASSERT_TRUE(LoadText(x, L("<a><b>text")));
    EXPECT_EQ(Dump(x, true), L("0:a\n  0:b v=[text]\n"));
    ASSERT_TRUE(LoadText(x, L("<")));
    EXPECT_EQ(x.Count(), 1);
    EXPECT_TRUE(x.NodeByIndex(0)->Name().isEmpty());
}

TEST(XmlReader_Failures, ReturnFalseAndKeepWhatWasRead)
{
    const char* cases[] = {
        "<k>1</k><a/b>",       // '/' not followed by '>'
        "<k>1</k><a x /y>",    // the same among attributes
        "<k>1</k><!ab",        // fewer than 7 characters after '!'
        "<k>1</k><?p a ? >",   // '?' not followed by '>'
        "<k>1</k><a x=y>",     // no quote after '='
        "<k>1</k><a x=\"y",    // value not closed
        "<k>1</k><a x=\"y\"",  // (no second quote is needed here: attribute list ends at the end)
    };
    for (const char* in : cases) {
        TqvXML x;
        const bool ok = LoadText(x, L(in));
        if (QByteArray(in).endsWith("\"y\"")) {
            EXPECT_TRUE(ok);
            continue;
        }
        EXPECT_FALSE(ok) << in;
        EXPECT_EQ(Dump(x), L("0:k v=[1]\n")) << in; // the failing node is dropped
    }

    TqvXML x;
    EXPECT_FALSE(LoadText(x, L("<p><k>1</k><c>t<bad x=y></c></p>")));
    EXPECT_EQ(Dump(x), L("0:p\n  0:k v=[1]\n  0:c v=[t]\n"));
}

TEST(XmlReader_Callback, DiscardAndStop)
{
    const QString text = L("<a><skip><x/></skip><k>1</k></a><b><skip/></b><c/><d/>");
    TqvXML x;
    QStringList seen;
    ASSERT_TRUE(LoadText(x, text, [&](TqvXML*, TqvXMLNode* n, bool& discard, bool&) {
        seen << n->Name();
        discard = n->Name() == L("skip");
    }));
    EXPECT_EQ(Dump(x), L("0:a\n  0:k v=[1]\n0:b\n0:c\n0:d\n"));
    EXPECT_EQ(seen.join(u','), L("x,skip,k,a,skip,b,c,d"));

    int topLevel = 0;
    EXPECT_FALSE(LoadText(x, text, [&](TqvXML* doc, TqvXMLNode* n, bool&, bool& stop) {
        EXPECT_EQ(doc, &x);
        if (n->Name().size() == 1 && n->Name() != L("x") && n->Name() != L("k"))
            stop = ++topLevel == 2;
    }));
    EXPECT_EQ(Dump(x), L("0:a\n  0:skip\n    0:x\n  0:k v=[1]\n0:b\n  0:skip\n"));

    // a stop inside an element frees the branch under construction
    EXPECT_FALSE(LoadText(x, text, [](TqvXML*, TqvXMLNode* n, bool&, bool& stop) { stop = n->Name() == L("k"); }));
    EXPECT_EQ(x.Count(), 0);

    // a stop still lets the unclosed elements be hoisted
    x.SetAllowNoEndTag(true);
    EXPECT_FALSE(LoadText(x, L("<a><br><i/></a><z/>"), [](TqvXML*, TqvXMLNode* n, bool&, bool& stop) {
        stop = n->Name() == L("a");
    }));
    EXPECT_EQ(Dump(x), L("0:a\n  0:br\n  0:i\n"));
}

TEST(XmlReader_Robustness, DeepNestingEndsAtTheLimit)
{
    const int levels = 100000;
    QString deep;
    for (int i = 0; i < levels; ++i)
        deep += L("<d>");
    TqvXML x;
    EXPECT_FALSE(LoadText(x, deep)); // too deep: malformed, and no stack overflow
    int depth = 0;
    for (TqvXMLNode* n = x.NodeByIndex(0); n; n = n->NodeByIndex(0))
        ++depth;
    EXPECT_GT(depth, 1000);
    EXPECT_LT(depth, levels);

    QString ok;
    for (int i = 0; i < 500; ++i)
        ok += L("<d>");
    for (int i = 0; i < 500; ++i)
        ok += L("</d>");
    EXPECT_TRUE(LoadText(x, ok));

    // with AllowNoEndTag, many unclosed elements in a row
    QString brs = L("<p>");
    for (int i = 0; i < 1500; ++i)
        brs += L("<br>x");
    brs += L("</p>");
    x.SetAllowNoEndTag(true);
    ASSERT_TRUE(LoadText(x, brs));
    // each pass of hoisting lifts one level: the first two line breaks end up in p
    EXPECT_EQ(x.NodeByName(L("p"))->Count(), 2);
}

TEST(XmlReader_Robustness, ArbitraryBytesStayInside)
{
    // every prefix of a document with every kind of node, both encodings
    TqvXML w;
    TqvXMLNode* m = w.Append(L("Main"));
    m->Append(L("!c"), L("comment"), nComment);
    m->Append(L("v"), L("a<b"))->Attr().Append(L("x"), L("'\""));
    m->SetCData(L("cd"));
    m->Append(L("bin"), nByteData)->ByteStream()->write("12345", 5);
    w.Append(L("DOCTYPE"), nSpecEx)->Attr().Append(L("x"), L("y"));
    const QByteArray full = w.SaveToByteArray();
    for (bool ansi : {false, true}) {
        const QByteArray src = ansi ? full.mid(2) : full;
        for (qsizetype n = 0; n <= src.size(); ++n) {
            TqvXML x;
            x.SetAllowNoEndTag(n % 2 == 0);
            x.LoadFromBuffer(src.left(n));
        }
    }
    SUCCEED();
}

TEST(XmlRoundTrip, WriteThenReadGivesTheSameTree)
{
    TqvXML w;
    TqvXMLNode* s = w.Append(L("Settings"));
    TqvXMLNode* f = s->Append(L("Form"));
    f->Attr().Append(L("Name"), L("Główne \"okno\" & <inne>"));
    f->Attr().Append(L("Left"), 12);
    f->Append(L("Caption"), L("Zażółć\r\ngęślą\tjaźń"));
    f->Append(L("Scale"), 1.25);
    f->Append(L("On"), true);
    TqvXMLNode* list = f->Append(L("Lines"))->Append(L("Items"));
    for (const char* line : {"one", "two 'x'", "]]>"})
        list->Append(L("i"), L(line));
    f->SetCData(L("raw ]]> text"));
    s->Append(QString(), L("a comment"), nComment); // a comment has no name in the file
    w.Append(L("bin"), nByteData)->ByteStream()->write(QByteArray("\0\x01\xFE\xFF", 4));
    f->Append(L("empty")); // left out by the writer

    for (bool unicode : {true, false}) {
        w.SetUnicode(unicode);
        if (!unicode)
            w.Delete(w.FindIndex(L("bin"))); // blocks come back only from UTF-16
        const QByteArray bytes = w.SaveToByteArray();
        TqvXML r;
        ASSERT_TRUE(r.LoadFromBuffer(bytes));
        EXPECT_EQ(r.Unicode(), unicode);
        // what the writer leaves out or rewrites
        f->Delete(f->FindIndex(L("empty")));
        f->SetCData(L("raw __> text"));
        EXPECT_EQ(Dump(r), Dump(w)) << "unicode=" << unicode;
        // and the second generation is byte-identical
        EXPECT_EQ(r.SaveToByteArray(), w.SaveToByteArray());
    }
}

} // namespace
