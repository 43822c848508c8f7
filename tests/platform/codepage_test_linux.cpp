// Linux has no ANSI code page of its own: Windows-1250 stands in for it.
#include "platform/CodePage.h"

#include <gtest/gtest.h>

using namespace platform;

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
