#pragma once
#include <array>
#include <cstdint>

namespace crypto {

// Reflected CRC-32 (polynomial 0xEDB88320), one byte at a time. Callers start from
// 0xFFFFFFFF and never invert the result: the cipher uses the value as a running state,
// not as a finished checksum, so the final inversion of the usual CRC-32 is not applied.
using TCrc32Table = std::array<uint32_t, 256>;

constexpr TCrc32Table MakeCrc32Table()
{
    TCrc32Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        t[i] = c;
    }
    return t;
}

// Computed by the compiler, so it is in place before any cipher object can exist.
inline constexpr TCrc32Table GCrc32Table = MakeCrc32Table();

constexpr uint32_t Crc32Update(uint32_t crc, uint8_t b)
{
    return (crc >> 8) ^ GCrc32Table[(crc ^ b) & 0xFFu];
}

} // namespace crypto
