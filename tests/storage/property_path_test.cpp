/*
 * Turns object properties into text and back, and finds the object a stored path such as
 * "cp.BaudRate" refers to. PodzielNazwe cuts the path in two, ZnajdzKomponent looks up the
 * component among those inserted into a form, and ZnajdzWlasciwosc finds its property.
 * WlasciwoscJakoTekst and UstawWlasciwoscZTekstu then carry the value out or in. Probe supplies
 * properties of many kinds, and text() and apply() join lookup and conversion for the tests. The
 * fixture registers the set type and fixes the default locale before any conversion, since both
 * are global state.
 */
#include "storage/PropertyPath.h"

#include "comm/TComPort.h"
#include "platform/EConvertError.h"
#include "platform/Form.h"
#include "platform/SetType.h"
#include "xml/qvXML.h"

#include <QLocale>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The initial values are those the writing test expects as text, so changing one means changing
// its row there too.
class Probe : public QObject {
    Q_OBJECT
public:
    enum TKolor { kCzerwony, kZielony, kNiebieski };
    // Q_ENUM puts the identifiers into the meta-object, where a conversion between value and name
    // can find them.
    Q_ENUM(TKolor)
    enum TCecha { cA, cB, cC };
    Q_ENUM(TCecha)
    using TCechy = platform::TSet<TCecha>;

    Q_PROPERTY(qint32 I32 MEMBER I32)
    Q_PROPERTY(quint32 U32 MEMBER U32)
    Q_PROPERTY(quint8 U8 MEMBER U8)
    Q_PROPERTY(qint16 S16 MEMBER S16)
    Q_PROPERTY(qint64 I64 MEMBER I64)
    Q_PROPERTY(char C MEMBER C)
    Q_PROPERTY(QChar W MEMBER W)
    Q_PROPERTY(bool B MEMBER B)
    Q_PROPERTY(TKolor Kolor MEMBER Kolor)
    Q_PROPERTY(TCechy Cechy MEMBER Cechy)
    Q_PROPERTY(float F MEMBER F)
    Q_PROPERTY(double D MEMBER D)
    Q_PROPERTY(QString Str MEMBER Str)
    Q_PROPERTY(QByteArray Ansi MEMBER Ansi)
    Q_PROPERTY(QVariant V MEMBER V)
    Q_PROPERTY(QObject* Obj MEMBER Obj)
    Q_PROPERTY(QStringList Lista MEMBER Lista)
    Q_PROPERTY(QPoint Punkt MEMBER Punkt)
    Q_PROPERTY(qint32 TylkoOdczyt READ TylkoOdczyt)

    qint32 I32 = -7;
    quint32 U32 = 115200;
    quint8 U8 = 8;
    qint16 S16 = -300;
    // Too large for 32 bits, so a conversion that narrows on the way would show.
    qint64 I64 = 5000000000LL;
    char C = 'x';
    QChar W = QChar(0x0105); // ą
    bool B = true;
    TKolor Kolor = kZielony;
    TCechy Cechy;
    // 0.1f widened to double is about 0.10000000149; the expected text is still the short "0.1".
    float F = 0.1f;
    double D = 0.5;
    QString Str = QStringLiteral("zażółć");
    QByteArray Ansi = QByteArray("\xB9", 1); // ą in Windows-1250
    QVariant V = QVariant(42);
    QObject* Obj = nullptr;
    QStringList Lista{QStringLiteral("a")};
    QPoint Punkt{1, 2};
    // With no WRITE accessor the property can be read but not set, which the applying test relies
    // on.
    qint32 TylkoOdczyt() const { return 3; }
};

// The storable flag is optional for callers that need just the text; when given, it is overwritten
// on every call.
QString text(QObject& o, const char* name, bool* storable = nullptr)
{
    bool s = false;
    const QString t = WlasciwoscJakoTekst(&o, ZnajdzWlasciwosc(&o, QString::fromLatin1(name)), s);
    if (storable)
        *storable = s;
    return t;
}

void apply(QObject& o, const char* name, const QString& value)
{
    UstawWlasciwoscZTekstu(&o, ZnajdzWlasciwosc(&o, QString::fromLatin1(name)), value);
}

struct PropertyPath : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so p starts from its initial values;
    // the registration and the locale are shared by the whole process.
    void SetUp() override
    {
        platform::RegisterSetType<Probe::TCecha>();
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    Probe p;
};

} // namespace

TEST(PropertyPathSplit, PropertyPath_SplitsAtTheFirstDot)
{
    // The first dot divides, so "cp.Font.Size" gives "cp" and "Font.Size". A path with either half
    // empty is refused.
    const struct { const char* path; bool ok; const char* comp; const char* prop; } cases[] = {
        {"cp.BaudRate", true, "cp", "BaudRate"},
        {"cp", false, "cp", ""},
        {".BaudRate", false, "", "BaudRate"},
        {"cp.", false, "cp", ""},
        {"cp.Font.Size", true, "cp", "Font.Size"},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        QString comp, prop;
        EXPECT_EQ(PodzielNazwe(QString::fromLatin1(c.path), comp, prop), c.ok) << c.path;
        // After a refusal the two outputs are not compared, so callers should not count on what
        // they hold.
        if (c.ok) {
            EXPECT_EQ(comp, QLatin1String(c.comp)) << c.path;
            EXPECT_EQ(prop, QLatin1String(c.prop)) << c.path;
        }
    }
}

TEST_F(PropertyPath, PropertyPath_WritesEveryKindAsText)
{
    const struct { const char* name; const char* text; } cases[] = {
        {"I32", "-7"},   {"U32", "115200"}, {"U8", "8"},      {"S16", "-300"},       {"I64", "5000000000"},
        {"C", "x"},      {"B", "True"},     {"Kolor", "kZielony"}, {"Cechy", "[]"}, {"F", "0.1"},
        {"D", "0.5"},    {"V", "42"},
    };
    for (const auto& c : cases) {
        bool storable = false;
        EXPECT_EQ(text(p, c.name, &storable), QString::fromUtf8(c.text)) << c.name;
        EXPECT_TRUE(storable) << c.name;
    }
    EXPECT_EQ(text(p, "W"), QString(QChar(0x0105)));
    EXPECT_EQ(text(p, "Str"), QStringLiteral("zażółć"));
    EXPECT_EQ(text(p, "Ansi"), QStringLiteral("ą"));
    // Given as cC, cA but written as [cA,cC]: the text follows the order of the enumeration, not
    // that of insertion.
    p.Cechy = Probe::TCechy{Probe::cC, Probe::cA};
    EXPECT_EQ(text(p, "Cechy"), "[cA,cC]");
    // 3000000000 - 4294967296 = -1294967296: the same 32 bits read as signed.
    p.U32 = 3000000000u; // written as a signed 32-bit number
    EXPECT_EQ(text(p, "U32"), "-1294967296");
}

TEST_F(PropertyPath, PropertyPath_OtherKindsAndEmptyTextsAreNotStored)
{
    // An object pointer, a list and a point have no text form here; the flag tells the caller to
    // leave them out instead of storing an empty value.
    for (const char* name : {"Obj", "Lista", "Punkt"}) {
        bool storable = true;
        EXPECT_TRUE(text(p, name, &storable).isEmpty()) << name;
        EXPECT_FALSE(storable) << name;
    }
    // An empty string is a value; an empty variant is not.
    p.Str.clear();
    p.Ansi.clear();
    p.V = QVariant();
    bool storable = false;
    text(p, "Str", &storable);
    EXPECT_TRUE(storable);
    // text() overwrites the flag, so the true left by the previous call cannot hide a wrong answer
    // for this property.
    text(p, "Ansi", &storable);
    EXPECT_TRUE(storable);
    text(p, "V", &storable);
    EXPECT_FALSE(storable);
}

TEST_F(PropertyPath, PropertyPath_AppliesEveryKindFromText)
{
    apply(p, "I32", "-12");
    EXPECT_EQ(p.I32, -12);
    apply(p, "U8", "7");
    EXPECT_EQ(p.U8, 7);
    apply(p, "I64", "-9000000000");
    EXPECT_EQ(p.I64, -9000000000LL);
    // A character property takes the first character of the text and drops the rest.
    apply(p, "C", "yz");
    EXPECT_EQ(p.C, 'y');
    apply(p, "W", QStringLiteral("ż"));
    EXPECT_EQ(p.W, QChar(0x017C));
    apply(p, "Kolor", "KNIEBIESKI");
    EXPECT_EQ(p.Kolor, Probe::kNiebieski);
    apply(p, "Str", "abc");
    EXPECT_EQ(p.Str, "abc");
    // Byte strings are held in Windows-1250, where this letter is the single byte B3; in UTF-8 it
    // would take two.
    apply(p, "Ansi", QStringLiteral("ł"));
    EXPECT_EQ(p.Ansi, QByteArray("\xB3", 1));
    // The variant held the integer 42. The text replaces its type along with its value.
    apply(p, "V", "tekst");
    EXPECT_EQ(p.V.typeId(), QMetaType::QString);
    EXPECT_EQ(p.V.toString(), "tekst");
    apply(p, "D", "1.25");
    EXPECT_EQ(p.D, 1.25);
    apply(p, "F", "2.5");
    EXPECT_EQ(p.F, 2.5f);
    // Other kinds and read-only properties are left alone.
    apply(p, "Punkt", "5");
    EXPECT_EQ(p.Punkt, QPoint(1, 2));
    apply(p, "TylkoOdczyt", "9");
    EXPECT_EQ(p.TylkoOdczyt(), 3);
}

TEST_F(PropertyPath, PropertyPath_IntegerTextsThatDoNotParseGiveZero)
{
    // The whole text must be a number in range: "12abc" does not give 12, and 99999999999 gives
    // zero rather than the nearest limit. Both ends of the 32-bit range are still accepted.
    const struct { const char* text; qint32 value; } cases[] = {
        {"abc", 0}, {"", 0}, {"12abc", 0}, {"99999999999", 0}, {"-2147483648", std::numeric_limits<qint32>::min()},
        {"2147483647", std::numeric_limits<qint32>::max()},
    };
    for (const auto& c : cases) {
        // Starting from 5 shows that a zero was really written and the old value was not just left
        // in place.
        p.I32 = 5;
        apply(p, "I32", QString::fromLatin1(c.text));
        EXPECT_EQ(p.I32, c.value) << c.text;
    }
    p.I64 = 5;
    apply(p, "I64", "x");
    EXPECT_EQ(p.I64, 0);
    p.C = 'q';
    // Empty text sets the null character; it does not keep the 'q'.
    apply(p, "C", "");
    EXPECT_EQ(p.C, '\0');
}

TEST_F(PropertyPath, PropertyPath_BooleansAndEnumerationsMatchIdentifiersIgnoringCase)
{
    // The recognised words start from the opposite value, so they must change it. "yes", "1" and
    // the empty text match no identifier and leave the flag as it was, which is why "1" stays
    // false.
    const struct { const char* text; bool from; bool to; } bools[] = {
        {"TRUE", false, true}, {"false", true, false}, {"tRuE", false, true}, {"yes", true, true}, {"1", false, false},
        {"", true, true},
    };
    for (const auto& c : bools) {
        p.B = c.from;
        apply(p, "B", QString::fromLatin1(c.text));
        EXPECT_EQ(p.B, c.to) << c.text;
    }
    p.Kolor = Probe::kZielony;
    // The identifier is kNiebieski. Case is ignored, but the leading k is not optional.
    apply(p, "Kolor", "niebieski");
    EXPECT_EQ(p.Kolor, Probe::kZielony); // no identifier matched
}

TEST_F(PropertyPath, PropertyPath_SetsTakeKnownWordsBetweenBlanksCommasAndBrackets)
{
    TComPort port;
    const auto opts = ZnajdzWlasciwosc(&port, QStringLiteral("WidoczneOpcje"));
    ASSERT_TRUE(opts.isValid());
    const struct { const char* text; TComPort::TDostepneOpcje expected; } cases[] = {
        {" [ oPort , oSzybkosc ] ", {TComPort::oPort, TComPort::oSzybkosc}},
        {"[oPort,bzdura]", {TComPort::oPort}},
        {"[OPORT]", {TComPort::oPort}},
        {"oPortSearch oBityStopu", {TComPort::oPortSearch, TComPort::oBityStopu}},
        {"[]", {}},
        {"nic", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // No row expects this starting member, so it would show up if a text were merged into the
        // old set instead of replacing it. Unknown words are dropped, and a text with no known
        // word empties the set.
        port.setWidoczneOpcje({TComPort::oParzystosc});
        UstawWlasciwoscZTekstu(&port, opts, QString::fromLatin1(c.text));
        EXPECT_EQ(port.WidoczneOpcje().mask(), c.expected.mask()) << c.text;
    }
    port.setWidoczneOpcje({});
    bool storable = false;
    EXPECT_EQ(WlasciwoscJakoTekst(&port, opts, storable), "[]");
    EXPECT_TRUE(storable);
}

TEST_F(PropertyPath, PropertyPath_FloatsUseAPointWhateverTheLocale)
{
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    // The test means something only if this locale really uses a comma.
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
    p.D = 0.5;
    EXPECT_EQ(text(p, "D"), "0.5");
    // Reading takes both separators, while writing above gives a point even under the Polish
    // locale.
    for (const char* t : {"0.5", "0,5"}) {
        p.D = 0;
        apply(p, "D", QString::fromLatin1(t));
        EXPECT_EQ(p.D, 0.5) << t;
    }
    p.D = 3;
    // Unlike integers, which fall back to zero, floating-point text that does not parse throws,
    // and the old value 3 survives.
    EXPECT_THROW(apply(p, "D", "pół"), EConvertError);
    EXPECT_EQ(p.D, 3);
    EXPECT_THROW(apply(p, "F", ""), EConvertError);
}

// A text read through a property path and through object serialization gives one value,
// and a floating-point text that does not parse is a conversion error in both.
TEST_F(PropertyPath, PropertyPath_TextsReadAsObjectSerializationReadsThem)
{
    const struct {
        const char* property;
        const char* text;
        QVariant expected; // invalid: a conversion error
    } cases[] = {
        {"D", " 0.5", 0.5},
        {"D", "0.25 ", 0.25},
        {"D", "pół", QVariant()},
        {"F", "", QVariant()},
        {"I32", " 12", 12},
        {"I32", "+7", 7},
        {"I32", "99999999999", 0},
        {"I32", "1x", 0},
        {"U8", "200", 200},
        {"I64", " -5000000000 ", qint64(-5000000000LL)},
        {"W", "ąb", QChar(0x0105)},
        {"W", "", QChar()},
        {"C", "ą", '\xB9'},
        {"Kolor", "knIEBIESKI", int(Probe::kNiebieski)},
        {"B", "fALSE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " <- '" + QString::fromUtf8(c.text).toStdString() + "'");
        const QString value = QString::fromUtf8(c.text);
        Probe byPath;
        Probe byNode;
        TqvXMLNode node;
        // The child node is named after the property, which is how ReadObject matches it to the
        // object.
        node.Append(QString::fromLatin1(c.property), value);
        if (!c.expected.isValid()) {
            EXPECT_THROW(apply(byPath, c.property, value), EConvertError);
            EXPECT_THROW(node.ReadObject(&byNode), EConvertError);
            continue;
        }
        apply(byPath, c.property, value);
        node.ReadObject(&byNode);
        const QVariant a = byPath.property(c.property);
        const QVariant b = byNode.property(c.property);
        EXPECT_EQ(a, b);
        // The table holds plain types such as int, while the property may be a quint8 or an
        // enumeration. Converting the expected value to the property's type first makes the
        // comparison one of like with like; for Kolor, 2 becomes kNiebieski.
        QVariant want = c.expected;
        ASSERT_TRUE(want.convert(a.metaType()));
        EXPECT_EQ(a, want);
    }
}

TEST_F(PropertyPath, PropertyPath_PortBaudRate)
{
    TComPort port;
    port.setBaudRate(115200);
    const QMetaProperty baud = ZnajdzWlasciwosc(&port, QStringLiteral("baudrate"));
    ASSERT_TRUE(baud.isValid());
    // The lookup ignores case, but the property found reports its declared spelling.
    EXPECT_STREQ(baud.name(), "BaudRate");
    bool storable = false;
    EXPECT_EQ(WlasciwoscJakoTekst(&port, baud, storable), "115200");
    UstawWlasciwoscZTekstu(&port, baud, QStringLiteral("abc"));
    EXPECT_EQ(port.BaudRate(), 0u);
    // One level only: a second dot names no property.
    EXPECT_FALSE(ZnajdzWlasciwosc(&port, QStringLiteral("BaudRate.X")).isValid());
    EXPECT_FALSE(ZnajdzWlasciwosc(&port, QStringLiteral("Predkosc")).isValid());
}

TEST(PropertyPathOwner, PropertyPath_AFormFindsWhatItOwnsNotWhatItsPanelsOwn)
{
    TFormOf<QWidget> form;
    auto* group = new QWidget(&form);
    group->setObjectName("CategoryPanelGroup1");
    auto* panel = new QWidget(group);
    panel->setObjectName("CategoryPanel1");
    auto* own = new QPushButton(panel); // made by the panel for itself
    own->setObjectName("PanelButton");
    auto* port = new TComPort(&form);
    port->setObjectName("cp");
    // Registration decides what can be found, not the widget tree: panel lies two levels down and
    // is found, while its button, which was not inserted, is not.
    form.InsertComponent(group);
    form.InsertComponent(panel);
    form.InsertComponent(port);

    EXPECT_EQ(ZnajdzKomponent(&form, "CategoryPanel1"), panel); // deep in the widget tree
    EXPECT_EQ(ZnajdzKomponent(&form, "CATEGORYPANEL1"), panel);
    EXPECT_EQ(ZnajdzKomponent(&form, "CP"), port);
    EXPECT_EQ(ZnajdzKomponent(&form, "PanelButton"), nullptr);
    // An empty name and a null form both give a null result, so a caller has to check the pointer
    // in any case.
    EXPECT_EQ(ZnajdzKomponent(&form, ""), nullptr);
    EXPECT_EQ(ZnajdzKomponent(nullptr, "cp"), nullptr);

    // Another form's component is not found either.
    TFormOf<QWidget> other;
    auto* theirs = new TComPort(&other);
    theirs->setObjectName("cp2");
    other.InsertComponent(theirs);
    EXPECT_EQ(ZnajdzKomponent(&form, "cp2"), nullptr);

    // A component destroyed drops out of the list.
    delete port;
    // The form has to drop the pointer by itself when the component is destroyed; the two entries
    // that remain are group and panel.
    EXPECT_EQ(ZnajdzKomponent(&form, "cp"), nullptr);
    EXPECT_EQ(form.Components().size(), 2);
}

#include "property_path_test.moc"
