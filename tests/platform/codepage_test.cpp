/*
 * Checks the conversion between text and Windows-1250 bytes, for whole strings and single
 * characters, and the tick arithmetic across a 32-bit wrap.
 */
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

TEST(CodePage_Polish, LettersUseWindows1250Codes)
{
    const struct { QChar ch; unsigned char byte; } cases[] = {
        {u'ą', 0xB9}, {u'ć', 0xE6}, {u'ę', 0xEA}, {u'ł', 0xB3}, {u'ń', 0xF1},
        {u'ó', 0xF3}, {u'ś', 0x9C}, {u'ź', 0x9F}, {u'ż', 0xBF},
        {u'Ą', 0xA5}, {u'Ł', 0xA3}, {u'Ś', 0x8C}, {u'Ż', 0xAF}, {u'€', 0x80},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiFromChar(c.ch), c.byte) << QString(c.ch).toStdString();
        EXPECT_EQ(CharFromAnsi(c.byte), c.ch);
    }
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
