// Objects by their properties, string lists, and storage objects with their own steps.

#include "xml_test_util.h"

#include "platform/EConvertError.h"
#include "platform/SetType.h"

#include <QLocale>
#include <QObject>

#include <gtest/gtest.h>

namespace {

// Decodes the literal as UTF-8, so a letter such as ł becomes one QChar whatever locale is in
// force.
QString L(const char* s)
{
    return QString::fromUtf8(s);
}

// A nested object with one settable property. TSample offers it through a property without a
// setter, so a changed Level shows that the reader wrote through the pointer it was given.
class TSubPart : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Level READ Level WRITE SetLevel)
public:
    int Level() const { return FLevel; }
    void SetLevel(int v) { FLevel = v; }

private:
    int FLevel = 0;
};

// Has a property for each kind of value the tests store, from text and numbers to a set, a list
// and a sub-object. A property added here also changes the name list and the count of 15 checked
// in the write test.
class TSample : public QObject {
    Q_OBJECT
public:
    enum TKolor { kCzerwony, kZielony, kNiebieski, kZolty };
    Q_ENUM(TKolor)
    using TKolory = platform::TSet<TKolor>;

private:
    // The written nodes follow the order of these declarations. Part, Missing and Fixed have no
    // WRITE, so a reader can at most look inside the object that Part returns.
    Q_PROPERTY(QString Caption MEMBER FCaption)
    Q_PROPERTY(int Count MEMBER FCount)
    Q_PROPERTY(qint64 Big MEMBER FBig)
    Q_PROPERTY(bool Active MEMBER FActive)
    Q_PROPERTY(TKolor Kolor MEMBER FKolor)
    Q_PROPERTY(TKolory Kolory MEMBER FKolory)
    Q_PROPERTY(double Ratio MEMBER FRatio)
    Q_PROPERTY(float Small MEMBER FSmall)
    Q_PROPERTY(QChar Letter MEMBER FLetter)
    Q_PROPERTY(QByteArray Ansi MEMBER FAnsi)
    Q_PROPERTY(QStringList Lines MEMBER FLines)
    Q_PROPERTY(QObject* Part READ Part)
    Q_PROPERTY(QObject* Missing READ Missing)
    Q_PROPERTY(int Fixed READ Fixed)

public:
    // Done in the constructor so that the set type is registered before any instance can be
    // written or read. It runs again for each further instance.
    TSample() { platform::RegisterSetType<TKolor>(); }
    // The pointer is to a member, so it lives as long as the TSample and must not be deleted. The
    // cast is needed because the getter is const.
    QObject* Part() const { return const_cast<TSubPart*>(&FPart); }
    QObject* Missing() const { return nullptr; }
    int Fixed() const { return FFixed; }

    QString FCaption;
    int FCount = 0;
    qint64 FBig = 0;
    bool FActive = false;
    TKolor FKolor = kCzerwony;
    TKolory FKolory;
    double FRatio = 0;
    float FSmall = 0;
    QChar FLetter;
    QByteArray FAnsi;
    QStringList FLines;
    TSubPart FPart;
    int FFixed = 5;
};

// Swaps the default QLocale for the length of a scope. FOld takes the old default in the
// initializer list, before the body replaces it, and the destructor puts it back even when an
// ASSERT leaves the test early.
class LocaleGuard {
public:
    explicit LocaleGuard(const QLocale& l) : FOld(QLocale()) { QLocale::setDefault(l); }
    ~LocaleGuard() { QLocale::setDefault(FOld); }

private:
    QLocale FOld;
};

// Gives every settable property a value other than its default, so a property that was skipped
// shows up after a round trip. Returning the argument lets the call stand inside WriteObject(...).
TSample* Filled(TSample* s)
{
    s->setObjectName(L("probka"));
    s->FCaption = L("Zażółć <gęślą>");
    s->FCount = -12;
    // Larger than 4294967295, so a value cut to 32 bits on the way would not compare equal.
    s->FBig = 5000000000LL;
    s->FActive = true;
    s->FKolor = TSample::kNiebieski;
    s->FKolory = {TSample::kCzerwony, TSample::kNiebieski};
    s->FRatio = 1.5;
    // Widened to double this is about 0.100000001, so the expected text 0.1 holds only if the
    // number is formatted with float precision.
    s->FSmall = 0.1f;
    s->FLetter = QChar(u'ł');
    // The literal is split before the d because d is a hex digit and would be taken into the \xF3
    // escape.
    s->FAnsi = QByteArray("\xB3\xF3" "d\x9F"); // "łódź" in the single-byte code page
    s->FLines = {L("one"), L("two"), L("three")};
    s->FPart.SetLevel(3);
    return s;
}

TEST(XmlObject_Write, TextFormsUnderACommaLocale)
{
    // Polish writes one and a half as 1,5; the points in 1.5 and 0.1 below therefore show that the
    // default locale has no say in the stored text.
    LocaleGuard g(QLocale(QLocale::Polish, QLocale::Poland));
    TSample s;
    TqvXMLNode n(L("obj"));
    n.WriteObject(Filled(&s));

    QStringList names;
    for (int i = 0; i < n.Count(); ++i)
        names << n.NodeByIndex(i)->Name();
    // QObject's own property first, then the class's in declaration order
    EXPECT_EQ(names.join(u','), L("objectName,Caption,Count,Big,Active,Kolor,Kolory,Ratio,Small,Letter,Ansi,Lines,Part,Missing,Fixed"));

    auto v = [&](const char* name) { return n.NodeByName(L(name))->Value(); };
    EXPECT_EQ(v("objectName"), L("probka"));
    // ValueRAW gives the text as stored, still escaped, while Value turns the entities back into
    // characters.
    EXPECT_EQ(n.NodeByName(L("Caption"))->ValueRAW(), L("Zażółć &lt;gęślą&gt;"));
    EXPECT_EQ(v("Count"), L("-12"));
    EXPECT_EQ(v("Big"), L("5000000000"));
    EXPECT_EQ(v("Active"), L("True"));
    EXPECT_EQ(v("Kolor"), L("kNiebieski"));
    EXPECT_EQ(v("Kolory"), L("[kCzerwony,kNiebieski]"));
    EXPECT_EQ(v("Ratio"), L("1.5"));
    EXPECT_EQ(v("Small"), L("0.1"));
    EXPECT_EQ(v("Letter"), L("ł"));
    EXPECT_EQ(v("Ansi"), L("łódź"));
    EXPECT_EQ(v("Fixed"), L("5"));
    EXPECT_EQ(n.NodeByPath(L("Part\\Level"))->Value(), L("3"));
    // A null object pointer still gets its node, only with nothing under it.
    EXPECT_EQ(n.NodeByName(L("Missing"))->Count(), 0);
    TqvXMLNode* items = n.NodeByPath(L("Lines\\Items"));
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->Count(), 3);
    EXPECT_EQ(items->NodeByIndex(2)->Name(), L("i"));
    EXPECT_EQ(items->NodeByIndex(2)->Value(), L("three"));

    // writing again updates the property nodes in place (the list is appended to)
    s.FCount = 7;
    n.WriteObject(&s);
    // objectName plus the fourteen properties of TSample: the second pass added no node at this
    // level.
    EXPECT_EQ(n.Count(), 15);
    EXPECT_EQ(v("Count"), L("7"));
    EXPECT_EQ(n.NodeByPath(L("Lines\\Items"))->Count(), 6);
}

TEST(XmlObject_Read, RoundTripUnderEitherLocale)
{
    for (const QLocale& loc : {QLocale::c(), QLocale(QLocale::Polish, QLocale::Poland)}) {
        TSample src;
        TqvXMLNode n;
        {
            // Writes under the opposite locale to the one used for reading: Polish when loc is C,
            // C when it is Polish. The inner block ends this guard before the next one starts, so
            // the two restore in the right order.
            LocaleGuard g(loc == QLocale::c() ? QLocale(QLocale::Polish, QLocale::Poland) : QLocale::c());
            n.WriteObject(Filled(&src));
        }
        LocaleGuard g(loc);
        TSample dst;
        dst.FLines = {L("kept")};
        // The node holds 5, the value from src, so an assignment by the reader would turn this 9
        // into 5.
        dst.FFixed = 9;
        n.ReadObject(&dst);
        EXPECT_EQ(dst.objectName(), L("probka"));
        EXPECT_EQ(dst.FCaption, src.FCaption);
        EXPECT_EQ(dst.FCount, -12);
        EXPECT_EQ(dst.FBig, 5000000000LL);
        EXPECT_TRUE(dst.FActive);
        EXPECT_EQ(dst.FKolor, TSample::kNiebieski);
        EXPECT_EQ(dst.FKolory, src.FKolory);
        EXPECT_DOUBLE_EQ(dst.FRatio, 1.5);
        EXPECT_FLOAT_EQ(dst.FSmall, 0.1f);
        EXPECT_EQ(dst.FLetter, QChar(u'ł'));
        EXPECT_EQ(dst.FAnsi, src.FAnsi);
        EXPECT_EQ(dst.FLines, (QStringList{L("kept"), L("one"), L("two"), L("three")})); // appended
        EXPECT_EQ(dst.FPart.Level(), 3); // the sub-object read in place
        EXPECT_EQ(dst.FFixed, 9);        // read-only: never assigned
    }
}

TEST(XmlObject_Read, LenientTextsAndMissingNodes)
{
    TqvXMLNode n;
    n.Append(L("Active"), L("TRUE"));
    n.Append(L("Kolor"), L("KZOLTY"));
    // Blanks around names and letter case do not matter, and a name the enum lacks is skipped
    // without losing the others.
    n.Append(L("Kolory"), L("[ kNiebieski , kczerwony, nieznany ]"));
    // The leading digits are not used on their own: the result is 0, not 12.
    n.Append(L("Count"), L("12abc"));
    TSample s;
    // Caption and Big have no node in n, and a property without a node keeps its value.
    s.FCaption = L("unchanged");
    s.FBig = 77;
    n.ReadObject(&s);
    EXPECT_TRUE(s.FActive);
    EXPECT_EQ(s.FKolor, TSample::kZolty);
    EXPECT_EQ(s.FKolory, (TSample::TKolory{TSample::kCzerwony, TSample::kNiebieski}));
    EXPECT_EQ(s.FCount, 0);
    EXPECT_EQ(s.FCaption, L("unchanged"));
    EXPECT_EQ(s.FBig, 77);

    n.NodeByName(L("Active"))->SetValue(L("true"));
    n.NodeByName(L("Kolor"))->SetValue(L("nieznany"));
    // Reset first, because the earlier pass already left it true and the check below would prove
    // nothing.
    s.FActive = false;
    n.ReadObject(&s);
    EXPECT_TRUE(s.FActive);
    EXPECT_EQ(s.FKolor, TSample::kZolty); // unknown name: kept
}

// An empty text is no valid float and raises EConvertError, unlike the bad integer above, which
// gives 0. Nothing is rolled back: Count, handled before Ratio, keeps its new value, and Letter is
// not reached.
TEST(XmlObject_Read, BadFloatEndsThePass)
{
    TqvXMLNode n;
    n.Append(L("Count"), L("4"));
    n.Append(L("Ratio"), QString());
    n.Append(L("Letter"), L("x"));
    TSample s;
    s.FRatio = 2.0;
    EXPECT_THROW(n.ReadObject(&s), EConvertError);
    EXPECT_EQ(s.FCount, 4);        // before: new value
    EXPECT_EQ(s.FRatio, 2.0);
    EXPECT_EQ(s.FLetter, QChar()); // after: untouched
}

TEST(XmlStrings, WrittenTwiceAndReadAppending)
{
    TqvXMLNode n;
    // Covers a character that needs escaping, a line break inside one entry, and an empty entry,
    // which must still take up an item so that the count stays 3.
    const QStringList lines{L("a & b"), L("wiersz\r\ndrugi"), QString()};
    n.WriteStrings(lines);
    ASSERT_EQ(n.NodeByName(L("Items"))->Count(), 3);
    n.WriteStrings(lines);
    ASSERT_EQ(n.NodeByName(L("Items"))->Count(), 6);
    n.NodeByName(L("Items"))->NodeByIndex(5)->SetName(L("other")); // any name is read

    QStringList got{L("first")};
    n.ReadStrings(got);
    EXPECT_EQ(got, QStringList{L("first")} + lines + lines);

    TqvXMLNode fresh;
    QStringList none;
    // Reading a list from a node without Items leaves the list empty but adds the Items node, so a
    // read can change the tree.
    fresh.ReadStrings(none);
    EXPECT_TRUE(none.isEmpty());
    ASSERT_NE(fresh.NodeByName(L("Items")), nullptr);
    EXPECT_EQ(fresh.Count(), 1);
}

// Stores FOwn through its own two steps and Value as an ordinary property. Both go to the same
// node, so the names own and Value must stay different.
class THooked : public TqvXMLStorageObject {
    Q_OBJECT
    Q_PROPERTY(int Value MEMBER FValue)
public:
    // Asked when writing and when reading: with false, the writer leaves Value out and the reader
    // ignores a Value node that is there.
    bool StorePropertiesInXML() override { return FStoreProps; }
    void SaveToXMLNode(TqvXMLNode* Node) override { Node->Append(L("own"), FOwn); }
    void LoadFromXMLNode(TqvXMLNode* Node) override { FOwn = Node->NodeValueDf(L("own"), L("none")); }

    bool FStoreProps = true;
    QString FOwn;
    int FValue = 0;
};

TEST(XmlObject_StorageObject, HooksAndProperties)
{
    for (bool props : {true, false}) {
        THooked w;
        w.FStoreProps = props;
        w.FOwn = L("mine");
        w.FValue = 42;
        TqvXMLNode n;
        n.WriteObject(&w);
        EXPECT_EQ(n.NodeValueDf(L("own"), ""), L("mine"));
        EXPECT_EQ(n.NodeByName(L("Value")) != nullptr, props);

        // The second argument makes the node when it is missing, as it is when props is false. The
        // 7 differs from both the written 42 and the default 0, so the check on FValue tells which
        // source won.
        n.NodeByName(L("Value"), true)->SetValueInt(7);
        THooked r;
        r.FStoreProps = props;
        n.ReadObject(&r);
        EXPECT_EQ(r.FOwn, L("mine"));
        EXPECT_EQ(r.FValue, props ? 7 : 0);
    }
    TqvXMLNode n;
    n.WriteObject(nullptr);
    EXPECT_EQ(n.Count(), 0);
    n.ReadObject(nullptr); // nothing to read into
}

} // namespace

#include "serialization_test.moc"
