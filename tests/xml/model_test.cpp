// Document model: stored and plain forms, typed values, look-ups, paths, moves.

#include "xml_test_util.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Swaps the process-wide default locale for the length of a scope. The destructor puts the old one
// back on every way out, including the early return of a failed ASSERT, so one test's locale
// cannot leak into the next. It must be a named local: a temporary would restore the old locale at
// once.
class LocaleGuard {
public:
    // The initialiser runs before the body, so FOld holds the default as it was before setDefault
    // replaces it.
    explicit LocaleGuard(const QLocale& l) : FOld(QLocale()) { QLocale::setDefault(l); }
    ~LocaleGuard() { QLocale::setDefault(FOld); }

private:
    QLocale FOld;
};

TEST(XmlModel_Escaping, SettingValueStoresReferencesAndReadsBack)
{
    TqvXMLNode n;
    // SetValue takes plain text and ValueRAW shows what is stored: the five markup characters
    // become named references, and Value turns them back.
    n.SetValue(QStringLiteral("a<b & \"c\" 'd' >"));
    EXPECT_EQ(n.ValueRAW(), QStringLiteral("a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;"));
    EXPECT_EQ(n.Value(), QStringLiteral("a<b & \"c\" 'd' >"));

    // Control characters are stored as decimal references, so CR LF becomes &#13;&#10; and
    // survives as two characters.
    n.SetValue(QStringLiteral("line1\r\nline2\tend"));
    EXPECT_EQ(n.ValueRAW(), QStringLiteral("line1&#13;&#10;line2&#9;end"));
    EXPECT_EQ(n.Value(), QStringLiteral("line1\r\nline2\tend"));
}

TEST(XmlModel_Escaping, EveryCharacterRoundTrips)
{
    QString all;
    // Starts at 1 to leave out the null character and ends at 0x17F, the last letter of Latin
    // Extended-A.
    for (char16_t c = 1; c < 0x180; ++c)
        all += QChar(c);
    // Text that already looks like references must come back as typed. Its ampersand is encoded
    // too, so "&amp;" is stored as "&amp;amp;" and a single decode restores it.
    all += QStringLiteral("ąęłóśżźćńĄĘŁÓŚŻŹĆŃ&amp;&#10;");
    const QString raw = XMLEncode(all);
    for (QChar c : raw)
        EXPECT_GE(c.unicode(), 32) << "control character left in stored form";
    EXPECT_EQ(XMLDecode(raw), all);

    TqvXMLAttr a(QStringLiteral("n"), all);
    EXPECT_EQ(a.ValueRAW(), raw);
    EXPECT_EQ(a.Value(), all);
}

TEST(XmlModel_Escaping, DecodeTable)
{
    // Numeric references are decoded only in the form the encoder writes: &#9; and &#31; are
    // converted, while &#32; is not a control character and &#01; has a leading zero, so both stay
    // as text. A bare or cut-off ampersand also passes through unchanged.
    const struct { const char16_t* raw; const char16_t* plain; } cases[] = {
        {u"&amp;lt;", u"&lt;"},       // decoded once, not twice
        {u"&LT;&Gt;&QuOt;", u"<>\""}, // case is ignored
        {u"&#9;&#31;&#32;&#01;", u"\t\x1F&#32;&#01;"},
        {u"&nbsp;&#x41;", u"&nbsp;&#x41;"}, // other references stay
        {u"a & b", u"a & b"},
        {u"&apos;&amp;amp;", u"'&amp;"},
        {u"&", u"&"},
        {u"&#", u"&#"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XMLDecode(QString::fromUtf16(c.raw)), QString::fromUtf16(c.plain)) << QString::fromUtf16(c.raw).toStdString();
}

TEST(XmlModel_Escaping, ReplaceAllNoCase)
{
    // In "aaa" the match at 0 uses up two characters, which leaves one "a" and gives "ba". An
    // empty pattern returns the text unchanged, and brackets in a pattern are literal characters.
    const struct { const char* text; const char* pat; const char* rep; const char* out; } cases[] = {
        {"abcABC", "b", "x", "axcAxC"},
        {"aaa", "aa", "b", "ba"}, // matches do not overlap
        {"ab", "abc", "x", "ab"},
        {"ab", "", "x", "ab"},
        {"x[cdata[y]]>", "[CDATA[", "_CDATA_", "x_CDATA_y]]>"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceAllNoCase(QString::fromUtf8(c.text), QString::fromUtf8(c.pat), QString::fromUtf8(c.rep)),
                  QString::fromUtf8(c.out));
    // Case is ignored beyond ASCII as well, so both spellings match the upper-case pattern.
    EXPECT_EQ(ReplaceAllNoCase(QStringLiteral("Żółw żółw"), QStringLiteral("ŻÓŁW"), QStringLiteral("x")), QStringLiteral("x x"));
}

TEST(XmlModel_Typed, Booleans)
{
    // For recognised words the default is the opposite of the expected result, so a reader that
    // merely returned the default would fail. "1" and " T" are not recognised, which shows that
    // digits do not count and that leading blanks are not trimmed.
    const struct { const char* raw; bool df; bool expected; } cases[] = {
        {"true", false, true}, {"t", false, true}, {"TRUE", false, true}, {"T", false, true},
        {"false", true, false}, {"f", true, false}, {"FALSE", true, false},
        {"yes", true, true}, {"1", false, false}, {" T", false, false}, {"", true, true},
    };
    TqvXMLNode n;
    for (const auto& c : cases) {
        n.SetValueRAW(QString::fromUtf8(c.raw));
        EXPECT_EQ(n.GetValueBoolDf(c.df), c.expected) << c.raw;
    }
    n.SetValueBool(true);
    EXPECT_EQ(n.ValueRAW(), QStringLiteral("T"));
    n.SetValueBool(false);
    EXPECT_EQ(n.ValueRAW(), QStringLiteral("F"));
}

TEST(XmlModel_Typed, Integers)
{
    TqvXMLNode n;
    // A number must fill the whole value: "12a" gives 0, not 12.
    n.SetValueRAW(QStringLiteral("12a"));
    EXPECT_EQ(n.ValueInt(), 0);
    n.SetValueRAW(QString());
    EXPECT_EQ(n.GetValueIntDf(7), 7);
    // Too big for 32 bits, so a narrowing anywhere on the way in or out would show.
    n.SetValueInt(5000000000LL);
    EXPECT_EQ(n.ValueRAW(), QStringLiteral("5000000000"));
    EXPECT_EQ(n.ValueInt(), 5000000000LL);
    // The minimum has no positive counterpart in qint64, so a parser that builds the magnitude
    // first and then negates it would overflow here.
    n.SetValueInt(std::numeric_limits<qint64>::min());
    EXPECT_EQ(n.ValueInt(), std::numeric_limits<qint64>::min());
    n.SetValueRAW(QStringLiteral("9223372036854775808")); // one past the top
    // Overflow yields the default; the value is neither wrapped nor clamped.
    EXPECT_EQ(n.GetValueIntDf(-1), -1);
    n.SetValueRAW(QStringLiteral("-42"));
    EXPECT_EQ(n.ValueDf(3), -42);
    n.SetValueRAW(QStringLiteral("-"));
    EXPECT_EQ(n.GetValueIntDf(3), 3);
}

TEST(XmlModel_Typed, FloatsReadUnderEitherSeparator)
{
    TqvXMLNode n;
    // Polish writes a decimal comma and the C locale a point, so the two loops try each separator
    // both as the locale's own and as the foreign one.
    for (const QLocale& loc : {QLocale::c(), QLocale(QLocale::Polish, QLocale::Poland)}) {
        LocaleGuard g(loc);
        for (const char* raw : {"1.5", "1,5"}) {
            n.SetValueRAW(QString::fromLatin1(raw));
            EXPECT_DOUBLE_EQ(n.ValueExt(), 1.5) << raw << " under " << loc.name().toStdString();
        }
        n.SetValueRAW(QStringLiteral("abc"));
        EXPECT_DOUBLE_EQ(n.GetValueExtDf(2.25), 2.25);
        EXPECT_DOUBLE_EQ(n.ValueExt(), 0.0);
    }
}

TEST(XmlModel_Typed, FloatsWrittenInGeneralFormat)
{
    // At most 15 significant digits are kept, so the 18-digit value is rounded and takes an
    // exponent, while 123456789012345 just fits and is written in full. Small values switch
    // between 0.00001, still plain, and 0.000001, written 1E-6. Exponents have neither a plus sign
    // nor padding zeros.
    const struct { double v; const char* text; } cases[] = {
        {1.5, "1.5"}, {0.1, "0.1"}, {100, "100"}, {-2.5, "-2.5"}, {0, "0"},
        {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {0.00001, "0.00001"}, {0.000001, "1E-6"},
        {123456789012345678.0, "1.23456789012346E17"}, {123456789012345.0, "123456789012345"},
        {1.0 / 3.0, "0.333333333333333"},
    };
    TqvXMLNode n;
    {
        LocaleGuard plain(QLocale::c()); // whatever the system's own formats are
        for (const auto& c : cases) {
            n.SetValueExt(c.v);
            EXPECT_EQ(n.ValueRAW(), QString::fromLatin1(c.text)) << c.text;
        }
    }
    // The writer follows the default locale, so the stored text differs between locales. Reading
    // back works because both separators are accepted.
    LocaleGuard g(QLocale(QLocale::Polish, QLocale::Poland));
    n.SetValueExt(1.5);
    EXPECT_EQ(n.ValueRAW(), QStringLiteral("1,5"));
    EXPECT_DOUBLE_EQ(n.ValueExt(), 1.5);
}

TEST(XmlModel_Lookup, OccurrenceNumbersAndCreation)
{
    TqvXMLNode root;
    root.Append(QStringLiteral("Item"), QStringLiteral("0"));
    root.Append(QStringLiteral("Other"));
    // With "Other" in between, occurrence numbers and child indexes differ: occurrence 1 of "item"
    // is the child at index 2.
    root.Append(QStringLiteral("ITEM"), QStringLiteral("1"));

    EXPECT_EQ(root.NodeByName(QStringLiteral("item"), 1u, false)->Value(), QStringLiteral("1"));
    EXPECT_EQ(root.FindIndex(QStringLiteral("item"), 1), 2);
    EXPECT_EQ(root.NodeByName(QStringLiteral("item"), 2u, false), nullptr);
    EXPECT_EQ(root.Count(), 3);

    // Only one "Other" exists, so occurrence 2 is missing. The single node added at the end is
    // really occurrence 1, and callers cannot count on the gap being filled.
    TqvXMLNode* made = root.NodeByName(QStringLiteral("Other"), 2u, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(root.Count(), 4); // exactly one new node whatever occurrence was asked for
    EXPECT_EQ(root.NodeByIndex(3), made);
    EXPECT_EQ(root.NodeByIndex(4), nullptr);
    EXPECT_EQ(root.NodeByIndex(-1), nullptr);
}

TEST(XmlModel_Lookup, KindFilter)
{
    TqvXMLNode root;
    root.Append(QStringLiteral("XML"), nNormal);
    TqvXMLNode* decl = root.Append(QStringLiteral("xml"), nSpec);
    // The last argument switches the kind filter on. With it the normal "XML" at index 0 is
    // skipped; without it the kind is ignored and the first name match wins.
    EXPECT_EQ(root.FindIndex(QStringLiteral("xml"), 0, nSpec, true), 1);
    EXPECT_EQ(root.FindIndex(QStringLiteral("xml"), 0, nSpec, false), 0);
    EXPECT_EQ(root.NodeByName(QStringLiteral("Xml"), false, nSpec, true), decl);
    // a created node gets the asked kind
    TqvXMLNode* c = root.NodeByName(QStringLiteral("doc"), true, nSpecEx, true);
    EXPECT_EQ(c->NodeType(), nSpecEx);
}

TEST(XmlModel_Lookup, Paths)
{
    TqvXML x;
    TqvXMLNode* cfg = x.Append(QStringLiteral("Config"));
    cfg->Append(QStringLiteral("Item"))->Append(QStringLiteral("Name"), QStringLiteral("first"));
    TqvXMLNode* second = cfg->Append(QStringLiteral("Item"));
    TqvXMLNode* name2 = second->Append(QStringLiteral("Name"), QStringLiteral("second"));

    // Backslashes separate the steps and ">n" picks a zero-based occurrence; a step without it
    // means the first one.
    EXPECT_EQ(x.NodeByPath(QStringLiteral("Config\\Item>1\\Name")), name2);
    EXPECT_EQ(x.NodeByPath(QStringLiteral("config\\item>1\\name\\")), name2);
    // An occurrence that is not a number counts as 0, whereas the negative one below matches
    // nothing.
    EXPECT_EQ(x.NodeByPath(QStringLiteral("Config\\Item>x\\Name"))->Value(), QStringLiteral("first"));
    EXPECT_EQ(x.NodeByPath(QStringLiteral("Config\\Item>-1")), nullptr);
    EXPECT_EQ(x.NodeByPath(QStringLiteral("Config\\Item>2")), nullptr);
    EXPECT_EQ(x.NodeByPath(QStringLiteral("Config\\Missing\\Deeper")), nullptr);
    // None of the failed look-ups above left a partly built path behind.
    EXPECT_EQ(cfg->Count(), 2);

    // With the create flag set, every missing level is made, here both New and Leaf, and the last
    // one is returned.
    TqvXMLNode* made = x.NodeByPath(QStringLiteral("Config\\New\\Leaf"), true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Name(), QStringLiteral("Leaf"));
    EXPECT_EQ(x.NodeByPath(QStringLiteral("Config\\New\\Leaf")), made);
    EXPECT_EQ(x.NodeByPath(QString()), x.MainNode());
}

TEST(XmlModel_Lookup, NodeByAttr)
{
    TqvXMLNode root;
    TqvXMLNode* a = root.Append(QStringLiteral("Form"));
    a->Attr().Append(QStringLiteral("Name"), QStringLiteral("Main"));
    a->Attr().Append(QStringLiteral("Name"), QStringLiteral("Other"));
    TqvXMLNode* b = root.Append(QStringLiteral("Form"));
    // Stored in encoded form but searched for as plain text below, so the comparison has to work
    // on decoded values, ignoring case.
    b->Attr().Append(QStringLiteral("name"), QStringLiteral("Ustawienia & <inne>"));

    const QStringList names{QStringLiteral("NAME")};
    EXPECT_EQ(root.NodeByAttr(QStringLiteral("form"), names, {QStringLiteral("main")}), a);
    EXPECT_EQ(root.NodeByAttr(QStringLiteral("form"), names, {QStringLiteral("OTHER")}), a); // second attribute tried
    EXPECT_EQ(root.NodeByAttr(QStringLiteral("FORM"), names, {QStringLiteral("ustawienia & <INNE>")}), b);
    // With no attributes to check, the element name alone decides and the first Form is returned.
    EXPECT_EQ(root.NodeByAttr(QStringLiteral("Form"), {}, {}), a);

    // names and values of different lengths: nothing found, nothing created
    EXPECT_EQ(root.NodeByAttr(QStringLiteral("Form"), names, {QStringLiteral("x"), QStringLiteral("y")}, true), nullptr);
    EXPECT_EQ(root.Count(), 2);

    // No Form carries both attributes, so one is added with the name and the pairs asked for. The
    // values are passed as plain text and encoded when stored.
    TqvXMLNode* c = root.NodeByAttr(QStringLiteral("Form"), {QStringLiteral("Name"), QStringLiteral("Nr")},
                                    {QStringLiteral("a\"b"), QStringLiteral("2")}, true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(root.Count(), 3);
    EXPECT_EQ(c->Attr().AttrByName(QStringLiteral("name"))->ValueRAW(), QStringLiteral("a&quot;b"));
    EXPECT_EQ(c->Attr().Count(), 2);
}

TEST(XmlModel_Lookup, FindNodeTriesChildrenBeforeGrandchildren)
{
    TqvXMLNode root;
    TqvXMLNode* first = root.Append(QStringLiteral("A"));
    TqvXMLNode* deep = first->Append(QStringLiteral("Target"));
    deep->Attr().Append(QStringLiteral("k"), QStringLiteral("v"));
    TqvXMLNode* second = root.Append(QStringLiteral("B"));
    TqvXMLNode* shallow = second->Append(QStringLiteral("Target"));
    shallow->Attr().Append(QStringLiteral("k"), QStringLiteral("v"));
    TqvXMLNode* direct = root.Append(QStringLiteral("target"));
    direct->Attr().Append(QStringLiteral("K"), QStringLiteral("V"));

    const QStringList k{QStringLiteral("k")}, v{QStringLiteral("v")};
    // The direct child wins although it comes last in the document and both grandchildren match
    // too.
    EXPECT_EQ(root.FindNode(QStringLiteral("Target"), k, v, true), direct);
    // Deleting frees the node, so the pointer "direct" must not be used from here on.
    root.Delete(2);
    // Without the last argument only direct children are searched, and none of them matches any
    // more.
    EXPECT_EQ(root.FindNode(QStringLiteral("Target"), k, v, false), nullptr);
    EXPECT_EQ(root.FindNode(QStringLiteral("Target"), k, v, true), deep); // depth-first from the first child
}

TEST(XmlModel_Edit, MoveToIndex)
{
    // Joins the child names into one string, so that a whole order can be compared at once.
    auto names = [](const TqvXMLNode& n) {
        QString s;
        for (int i = 0; i < n.Count(); ++i)
            s += n.NodeByIndex(i)->Name();
        return s;
    };
    TqvXMLNode root;
    for (const char* n : {"a", "b", "c", "d"})
        root.Append(QString::fromLatin1(n));
    TqvXMLNode* c = root.NodeByIndex(2);
    // Count() is one past the last valid target, so the call does nothing; it does not mean "move
    // to the end".
    root.MoveToIndex(c, root.Count());
    EXPECT_EQ(names(root), QStringLiteral("abcd"));
    root.MoveToIndex(c, -1);
    EXPECT_EQ(names(root), QStringLiteral("abcd"));
    // A node that is not a child must be ignored. This one lives on the stack, so a root that
    // adopted it would later free memory it does not own.
    TqvXMLNode stranger(QStringLiteral("x"));
    root.MoveToIndex(&stranger, 0);
    EXPECT_EQ(names(root), QStringLiteral("abcd"));
    root.MoveToIndex(c, 0);
    EXPECT_EQ(names(root), QStringLiteral("cabd"));
    // The index is the position after the move: c is taken out of "cabd", leaving "abd", and put
    // back at 3.
    root.MoveToIndex(c, 3);
    EXPECT_EQ(names(root), QStringLiteral("abdc"));
    root.MoveToIndex(root.NodeByIndex(1), 2);
    EXPECT_EQ(names(root), QStringLiteral("adbc"));
}

TEST(XmlModel_Edit, DeleteClearAndAttributes)
{
    TqvXMLNode n(QStringLiteral("Name"), nSpecEx);
    n.SetCData(QStringLiteral("cd"));
    n.SetValue(QStringLiteral("v"));
    n.Append(QStringLiteral("c1"));
    n.Append(QStringLiteral("c2"));
    n.Attr().Append(QStringLiteral("a"), true);
    // Indexes outside the range are ignored, at either end.
    n.Delete(5);
    n.Delete(-1);
    EXPECT_EQ(n.Count(), 2);
    n.DeleteByName(QStringLiteral("C1"));
    EXPECT_EQ(n.Count(), 1);
    EXPECT_EQ(n.NodeByIndex(0)->Name(), QStringLiteral("c2"));

    // Clear drops the children, attributes and value, but the name, the kind and the CDATA text
    // stay.
    n.Clear();
    EXPECT_EQ(n.Count(), 0);
    EXPECT_EQ(n.Attr().Count(), 0);
    EXPECT_TRUE(n.ValueRAW().isEmpty());
    EXPECT_EQ(n.Name(), QStringLiteral("Name"));
    EXPECT_EQ(n.NodeType(), nSpecEx);
    EXPECT_EQ(n.CData(), QStringLiteral("cd"));

    TqvXMLAttrs& at = n.Attr();
    at.Append(QStringLiteral("x"), 1.5);
    at.Append(QStringLiteral("X"), qint64(7));
    at.Append(QStringLiteral("b"), false);
    at.Append(QStringLiteral("s"), QStringLiteral("<"));
    // Names match without regard to case, so "X" with the value 7 is occurrence 1 of "x".
    EXPECT_EQ(at.AttrByName(QStringLiteral("x"), 1u, false)->ValueInt(), 7);
    // As with nodes, asking for a far occurrence adds just one attribute, spelt as in the request,
    // which makes five.
    EXPECT_EQ(at.AttrByName(QStringLiteral("x"), 5u, true)->Name(), QStringLiteral("x"));
    EXPECT_EQ(at.Count(), 5);
    // The first match is used, so this reads 1.5 and not 7. The type of the default decides how
    // the text is converted: double here, then bool and string.
    EXPECT_DOUBLE_EQ(at.AttrValueDf(QStringLiteral("X"), 0.0), 1.5);
    EXPECT_EQ(at.AttrValueDf(QStringLiteral("b"), true), false);
    EXPECT_EQ(at.AttrValueDf(QStringLiteral("s"), "df"), QStringLiteral("<"));
    EXPECT_EQ(at.AttrValueDf(QStringLiteral("none"), "df"), QStringLiteral("df"));
    at.Delete(99);
    at.DeleteByName(QStringLiteral("S"));
    EXPECT_EQ(at.Count(), 4);
    EXPECT_EQ(at.AttrByIndex(4), nullptr);

    TqvXMLNode p;
    p.Append(QStringLiteral("flag"), true);
    p.Append(QStringLiteral("num"), 12);
    EXPECT_TRUE(p.NodeValueDf(QStringLiteral("FLAG"), false));
    EXPECT_EQ(p.NodeValueDf(QStringLiteral("num"), 0), 12);
    EXPECT_EQ(p.NodeValueDf(QStringLiteral("missing"), 5), 5);
}

TEST(XmlModel_Document, SettingsForSmallOutputAndDefaults)
{
    TqvXML big;
    EXPECT_EQ(big.IndentStr(), QStringLiteral("\t"));
    EXPECT_EQ(big.NewLineStr(), QStringLiteral("\r\n"));
    EXPECT_TRUE(big.BuildConfig().FAddInfoNode);
    EXPECT_TRUE(big.MainNode()->HasEndTag());
    EXPECT_FALSE(big.AllowNoEndTag());

    // The constructor flag asks for small output: no indent, no line breaks and no info node.
    // Encoding and trimming are not affected.
    TqvXML small(true);
    EXPECT_TRUE(small.IndentStr().isEmpty());
    EXPECT_TRUE(small.NewLineStr().isEmpty());
    EXPECT_FALSE(small.BuildConfig().FAddInfoNode);
    EXPECT_TRUE(small.Unicode());
    EXPECT_TRUE(small.TrimData());

    // Nodes creates the element when it is missing, so the second call, in other case, must find
    // the same one and the count stays at 1.
    TqvXMLNode* n = big.Nodes(QStringLiteral("Top"));
    EXPECT_EQ(big.Nodes(QStringLiteral("TOP")), n);
    EXPECT_EQ(big.Count(), 1);
}

TEST(XmlModel_Document, VeryDeepTreeIsFreedWithoutRecursion)
{
    auto* x = new TqvXML;
    TqvXMLNode* n = x->MainNode();
    // Append returns the new child, so each pass goes one level down and builds a single chain a
    // million nodes deep.
    for (int i = 0; i < 1000000; ++i)
        n = n->Append(QStringLiteral("d"));
    // Count covers direct children only, not the whole chain.
    EXPECT_EQ(x->Count(), 1);
    delete x; // would overflow the stack if the destructor descended recursively
    SUCCEED();
}

} // namespace
