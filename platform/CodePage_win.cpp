// Windows: the system's ANSI code page (CP_ACP), converted as the system converts it, so a
// text goes to the module with the bytes any other program of this machine would send.
#include "CodePage.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

// The character of every byte, and the bytes of those characters, asked of the system once.
struct Table {
    std::array<char16_t, 256> chars{};
    std::array<std::pair<char16_t, unsigned char>, 256> bytes{};

    Table()
    {
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            wchar_t wc = 0;
            // A byte the code page leaves undefined (or the lead byte of a double-byte code
            // page, which means nothing alone) stands for the character of the same code, so
            // that every byte still is exactly one character and comes back as itself.
            const bool defined = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, &wc, 1) == 1;
            chars[size_t(b)] = defined ? char16_t(wc) : char16_t(b);
            bytes[size_t(b)] = {chars[size_t(b)], static_cast<unsigned char>(b)};
        }
        std::stable_sort(bytes.begin(), bytes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    int find(char16_t c) const
    {
        auto it = std::lower_bound(bytes.begin(), bytes.end(), c,
                                   [](const std::pair<char16_t, unsigned char>& e, char16_t v) { return e.first < v; });
        return (it != bytes.end() && it->first == c) ? it->second : -1;
    }
};

const Table& table()
{
    static const Table t;
    return t;
}

} // namespace

QChar CharFromAnsi(unsigned char byte)
{
    return QChar(table().chars[byte]);
}

int AnsiFromChar(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c < 0x80) // every ANSI code page of Windows keeps ASCII as it is
        return c;
    const int own = table().find(c);
    if (own >= 0)
        return own;
    // A character of no byte of its own: the system's best fit (ż is z in Western Europe's
    // code page), or none when the system would put its default character instead.
    const wchar_t wc = wchar_t(c);
    char out[4] = {};
    BOOL usedDefault = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, 0, &wc, 1, out, int(sizeof out), nullptr, &usedDefault);
    if (n != 1 || usedDefault)
        return -1;
    return static_cast<unsigned char>(out[0]);
}

} // namespace platform
