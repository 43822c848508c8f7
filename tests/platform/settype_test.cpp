/*
 * Checks a bit-mask set type, first as a Qt property reached by reflection and converted to and
 * from an integer mask, then through its own operators.
 */
#include "platform/SetType.h"

#include <QObject>
#include <gtest/gtest.h>

namespace {

// Q_OBJECT in a .cpp file needs the moc include at the end of this file.
class Holder : public QObject {
    Q_OBJECT
public:
    enum TKolor { kCzerwony, kZielony, kNiebieski };
    Q_ENUM(TKolor)
    using TKolory = platform::TSet<TKolor>;
    Q_PROPERTY(TKolory Kolory READ Kolory WRITE setKolory)

    TKolory Kolory() const { return m_; }
    void setKolory(TKolory k) { m_ = k; }

private:
    TKolory m_;
};

} // namespace

TEST(SetType_Reflection, PropertyIsFoundWithItsElementNames)
{
    platform::RegisterSetType<Holder::TKolor>();
    Holder h;
    h.setKolory({Holder::kCzerwony, Holder::kNiebieski});
    const QMetaObject* mo = h.metaObject();
    const QMetaProperty p = mo->property(mo->indexOfProperty("Kolory"));
    const platform::SetTypeInfo* info = platform::FindSetType(p.metaType());
    ASSERT_NE(info, nullptr);
    // Bit n stands for the element with value n: 0 and 2 give 1 + 4 = 0b101.
    EXPECT_EQ(info->toMask(p.read(&h)), 0b101u);
    EXPECT_STREQ(info->element.valueToKey(2), "kNiebieski");
    ASSERT_TRUE(p.write(&h, info->fromMask(0b010)));
    EXPECT_TRUE(h.Kolory() == Holder::TKolory{Holder::kZielony});
    EXPECT_EQ(platform::FindSetType(QMetaType::fromType<int>()), nullptr);
}

TEST(SetType_Operations, MembersAboveThirtyOneAreIgnored)
{
    enum E { a = 0, b = 5, far = 40 };
    // Value 40 has no bit in a 32-bit mask, so it must be dropped without disturbing bits 0 and 5.
    platform::TSet<E> s{a, b, far};
    EXPECT_EQ(s.mask(), (1u << 0) | (1u << 5));
    EXPECT_FALSE(s.contains(far));
    s.exclude(a);
    EXPECT_EQ(s.mask(), 1u << 5);
    EXPECT_TRUE((s + platform::TSet<E>{a}).contains(a));
    // Only b is left after the exclude, so taking it away empties the set.
    EXPECT_TRUE((s - platform::TSet<E>{b}).isEmpty());
}

#include "settype_test.moc"
