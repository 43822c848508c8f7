// Windows: the ANSI code page is the system's, whatever language the system speaks. The
// checks compare with the system's own conversions, so they hold on any of them; the code
// pages listed also give their bytes in figures.
#include "platform/CodePage.h"

#include <windows.h>

#include <gtest/gtest.h>

using namespace platform;

namespace {

QByteArray systemBytes(const QString& text)
{
    const auto* w = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = ::WideCharToMultiByte(CP_ACP, 0, w, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray out(n, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, w, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

TEST(CodePage_System, TextsBecomeTheBytesTheSystemGivesThem)
{
    const QString texts[] = {
        QStringLiteral("zażółć"),    QStringLiteral("Gęślą jaźń"), QStringLiteral("Łódź €"),
        QStringLiteral("naïve café"), QStringLiteral("ABCD123"),    QStringLiteral("test.txt"),
        QStringLiteral("x\u4E2Dy"),
    };
    for (const QString& t : texts) {
        const QByteArray expected = systemBytes(t);
        ASSERT_EQ(expected.size(), t.size()) << "not a single-byte code page: " << ::GetACP();
        EXPECT_EQ(ToAnsi(t).toHex(' ').toStdString(), expected.toHex(' ').toStdString()) << t.toStdString();
    }
}

TEST(CodePage_System, KnownCodePagesGiveTheirBytes)
{
    const struct {
        UINT codePage;
        const char* text;
        QByteArray bytes;
        const char* readBack; // the bytes as text again
    } rows[] = {
        // Western Europe: no ż, ł, ć; the system's best fits are z, l, c.
        {1252, "zażółć", QByteArray::fromHex("7A617AF36C63"), "zazólc"},
        {1252, "café €", QByteArray::fromHex("636166E92080"), "café €"},
        // Central Europe, as on a Polish Windows.
        {1250, "zażółć", QByteArray::fromHex("7A61BFF3B3E6"), "zażółć"},
        {1250, "café €", QByteArray::fromHex("636166E92080"), "café €"},
    };
    const UINT acp = ::GetACP();
    int seen = 0;
    for (const auto& r : rows) {
        if (r.codePage != acp)
            continue;
        ++seen;
        EXPECT_EQ(ToAnsi(QString::fromUtf8(r.text)).toHex(' ').toStdString(), r.bytes.toHex(' ').toStdString()) << r.text;
        EXPECT_EQ(FromAnsi(r.bytes), QString::fromUtf8(r.readBack)) << r.text;
    }
    ASSERT_GT(seen, 0) << "no bytes listed for code page " << acp;
}

TEST(CodePage_System, EveryByteIsTheSystemsCharacterAndComesBack)
{
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        wchar_t wc = 0;
        const bool defined = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, &wc, 1) == 1;
        const QChar ch = CharFromAnsi(static_cast<unsigned char>(b));
        EXPECT_EQ(ch.unicode(), defined ? char16_t(wc) : char16_t(b)) << "byte " << b;
        EXPECT_EQ(AnsiFromChar(ch), b) << "byte " << b;
    }
}
