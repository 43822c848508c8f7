// Nodes and attributes the reader makes share memory blocks; these tests take loaded trees
// apart piece by piece, in orders that leave blocks partly freed, and check that what stays
// is intact. Under the sanitizer build they also catch a block given back too early or twice.
// Input that does not start on a character boundary is read like any other.

#include "xml_test_util.h"

#include <gtest/gtest.h>

using xmltest::Dump;
using xmltest::LoadText;
using xmltest::Utf16Le;

namespace {

QString L(const char* s)
{
    return QString::fromUtf8(s);
}

// Enough elements and attributes to fill several blocks.
QString ManyItems(int n, const QString& tag)
{
    QString s = L("<list>");
    for (int i = 0; i < n; ++i)
        s += QStringLiteral("<%1 id=\"%2\" x=\"&amp;%2\">v%2<sub>s%2</sub></%1>").arg(tag).arg(i);
    return s + L("</list>");
}

TEST(XmlReadMemory, LoadedTreesTakenApartPieceByPiece)
{
    const int n = 600;
    TqvXML a, b;
    ASSERT_TRUE(LoadText(a, ManyItems(n, L("item"))));
    ASSERT_TRUE(LoadText(b, ManyItems(n, L("other"))));
    const QString bBefore = Dump(b);

    TqvXMLNode* list = a.NodeByName(L("list"));
    ASSERT_EQ(list->Count(), n);
    // every other item goes, from the back so that indexes stay valid
    for (int i = n - 1; i >= 0; i -= 2)
        list->Delete(i);
    // of the rest: attributes and children removed one by one, nodes made by hand added
    for (int i = 0; i < list->Count(); ++i) {
        TqvXMLNode* item = list->NodeByIndex(i);
        item->Attr().DeleteByName(L("x"));
        item->DeleteByName(L("sub"));
        item->Append(L("added"), i);
        item->Attr().Append(L("y"), L("<&>"));
    }
    list->MoveToIndex(list->NodeByIndex(0), list->Count() - 1);
    ASSERT_EQ(list->Count(), n / 2);

    // the other document shares no memory with what was freed
    EXPECT_EQ(Dump(b), bBefore);

    TqvXMLNode* last = list->NodeByIndex(list->Count() - 1);
    EXPECT_EQ(last->Name(), L("item"));
    EXPECT_EQ(last->Attr().AttrValueDf(L("id"), -1), 0);
    EXPECT_EQ(last->Attr().AttrByName(L("x")), nullptr);
    EXPECT_EQ(last->Attr().AttrByName(L("y"))->Value(), L("<&>"));
    EXPECT_EQ(last->Value(), L("v0"));
    EXPECT_EQ(last->NodeByName(L("sub")), nullptr);
    EXPECT_EQ(last->NodeValueDf(L("added"), -1), 0);
    EXPECT_EQ(list->NodeByIndex(0)->Attr().AttrValueDf(L("id"), -1), 2);

    // reloading frees the rest while the other document is still alive, then it goes first
    ASSERT_TRUE(LoadText(a, ManyItems(3, L("item"))));
    EXPECT_EQ(a.NodeByName(L("list"))->Count(), 3);
    {
        TqvXML gone;
        ASSERT_TRUE(LoadText(gone, ManyItems(n, L("x"))));
    }
    EXPECT_EQ(Dump(b), bBefore);
    EXPECT_EQ(a.NodeByName(L("list"))->NodeByIndex(2)->Attr().AttrByName(L("x"))->Value(), L("&2"));
}

// A node type of a caller's own, bigger than a plain node, is made and freed on its own
// also inside a loaded tree.
class BigNode : public TqvXMLNode {
public:
    BigNode() : TqvXMLNode(QStringLiteral("big")) { payload[0] = 7; payload[999] = 9; }
    char payload[1000] = {};
};

TEST(XmlReadMemory, DerivedNodesAndDiscardedNodes)
{
    TqvXML x;
    int seen = 0;
    ASSERT_TRUE(LoadText(x, ManyItems(200, L("item")), [&](TqvXML*, TqvXMLNode* n, bool& discard, bool&) {
        ++seen;
        discard = n->Name() == L("sub") || (n->Name() == L("item") && n->Attr().AttrValueDf(L("id"), 0) % 3 != 0);
    }));
    EXPECT_EQ(seen, 200 * 2 + 1);
    TqvXMLNode* list = x.NodeByName(L("list"));
    ASSERT_EQ(list->Count(), 67);
    EXPECT_EQ(list->NodeByIndex(66)->Attr().AttrValueDf(L("id"), -1), 198);
    EXPECT_EQ(list->NodeByIndex(66)->Count(), 0);

    auto* big = new BigNode;
    list->Add(big);
    list->MoveToIndex(big, 0);
    EXPECT_EQ(static_cast<BigNode*>(list->NodeByIndex(0))->payload[999], 9);
    list->Delete(1); // the item with id 0
    list->Delete(0); // the big node, freed through the base class
    EXPECT_EQ(list->Count(), 66);
    EXPECT_EQ(list->NodeByIndex(0)->Attr().AttrValueDf(L("id"), -1), 3);
}

TEST(XmlReadMemory, InputOffItsCharacterBoundary)
{
    const QString text = L("<a x=\"Łódź\"><b>zażółć</b><!-- c --></a>");
    TqvXML aligned;
    ASSERT_TRUE(aligned.LoadFromBuffer(Utf16Le(text, true)));

    // the same bytes one byte into a buffer, so that they start at an odd address
    const QByteArray bytes = Utf16Le(text, true);
    QByteArray store = QByteArray(1, 'x') + bytes;
    const QByteArray shifted = QByteArray::fromRawData(store.constData() + 1, bytes.size());
    ASSERT_NE(reinterpret_cast<quintptr>(shifted.constData()) % 2, 0u);
    TqvXML odd;
    ASSERT_TRUE(odd.LoadFromBuffer(shifted));
    EXPECT_EQ(Dump(odd, true), Dump(aligned, true));
    EXPECT_EQ(odd.NodeByName(L("a"))->Attr().AttrByName(L("x"))->Value(), L("Łódź"));
}

} // namespace
