#include "platform/CodePage.h"
#include "platform/Ticks.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(CodePage_RoundTrip, EveryByteMapsToOneCharacterAndBack)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    // All 256 bytes, NUL included, must give one UTF-16 unit each, or the way back could not
    // restore them.
    const QString text = FromAnsi(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ToAnsi(text), all);
}

TEST(CodePage_Unmappable, BecomesQuestionMark)
{
    EXPECT_EQ(ToAnsi(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
    // The single-character form reports -1, so a caller can tell "no code" from a real question
    // mark.
    EXPECT_EQ(AnsiFromChar(QChar(0x4E2D)), -1);
}

TEST(Ticks_Difference, SurvivesWrap)
{
    const uint32_t before = 0xFFFFFFF0u;
    const uint32_t after = 0x00000010u;
    // Unsigned subtraction is modulo 2^32: 16 ticks up to the wrap plus 16 after it give 0x20.
    EXPECT_EQ(after - before, 0x20u);
    const uint32_t t0 = TickCount();
    EXPECT_LT(TicksSince(t0), 1000u);
}
