#include "crypto/Diamond.h"

#include "crypto/Crc32.h"
#include "platform/Ticks.h"

#include <bit>
#include <cstring>

namespace crypto {

namespace {

// The compiler may drop plain stores into memory that is about to be freed or never read
// again; volatile stores it must keep.
void SecureZero(void* data, size_t size)
{
    auto* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof(kAlphabet) == 65);

// A character outside the alphabet decodes as 128.
constexpr std::array<uint8_t, 256> MakeReverse()
{
    std::array<uint8_t, 256> r{};
    for (auto& v : r)
        v = 128;
    for (int i = 0; i < 64; ++i)
        r[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return r;
}
constexpr std::array<uint8_t, 256> kReverse = MakeReverse();

// The rounds work on a block held as two 64-bit words, byte i of the block at bits 8i..8i+7
// of the pair (lo: bytes 0..7, hi: bytes 8..15), whatever the machine's byte order.
struct Words {
    uint64_t lo;
    uint64_t hi;
};

inline uint64_t Le64(const uint8_t* b)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

inline void PutLe64(uint8_t* b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline Words ToWords(const TCipherBlock& b) { return {Le64(b.data()), Le64(b.data() + 8)}; }

inline TCipherBlock FromWords(Words w)
{
    TCipherBlock b;
    PutLe64(b.data(), w.lo);
    PutLe64(b.data() + 8, w.hi);
    return b;
}

// Bit k of every byte moves k byte positions, as a rotation of its own bit plane. Done in
// three steps, one per bit of k: the planes whose k has bit d set are rotated by d bytes
// (d = 1, 2, 4); masks 0xAA, 0xCC, 0xF0 pick those planes in every byte.
template <int D>
inline Words RotatePlanesDown(Words w, uint64_t mask)
{
    constexpr int sh = 8 * D;
    // the block as a 128-bit number rotated towards byte 0: byte i takes byte i + D
    const uint64_t rlo = (w.lo >> sh) | (w.hi << (64 - sh));
    const uint64_t rhi = (w.hi >> sh) | (w.lo << (64 - sh));
    return {w.lo ^ ((w.lo ^ rlo) & mask), w.hi ^ ((w.hi ^ rhi) & mask)};
}

template <int D>
inline Words RotatePlanesUp(Words w, uint64_t mask)
{
    constexpr int sh = 8 * D;
    // byte i takes byte i - D
    const uint64_t rlo = (w.lo << sh) | (w.hi >> (64 - sh));
    const uint64_t rhi = (w.hi << sh) | (w.lo >> (64 - sh));
    return {w.lo ^ ((w.lo ^ rlo) & mask), w.hi ^ ((w.hi ^ rhi) & mask)};
}

constexpr uint64_t kPlanes1 = 0xAAAAAAAAAAAAAAAAull; // bits 1, 3, 5, 7
constexpr uint64_t kPlanes2 = 0xCCCCCCCCCCCCCCCCull; // bits 2, 3, 6, 7
constexpr uint64_t kPlanes4 = 0xF0F0F0F0F0F0F0F0ull; // bits 4..7

// out[i] bit k = in[(i + k) mod 16] bit k
inline Words Spread(Words w)
{
    w = RotatePlanesDown<1>(w, kPlanes1);
    w = RotatePlanesDown<2>(w, kPlanes2);
    return RotatePlanesDown<4>(w, kPlanes4);
}

// out[i] bit k = in[(i - k) mod 16] bit k
inline Words Gather(Words w)
{
    w = RotatePlanesUp<1>(w, kPlanes1);
    w = RotatePlanesUp<2>(w, kPlanes2);
    return RotatePlanesUp<4>(w, kPlanes4);
}

// Byte i of the block through box (r, i); boxes is the round's 16 x 256 entries.
inline uint64_t SubstHalf(const uint8_t* boxes, uint64_t w)
{
    uint64_t out = 0;
    for (int i = 0; i < 8; ++i)
        out |= uint64_t(boxes[i * 256 + ((w >> (8 * i)) & 0xFF)]) << (8 * i);
    return out;
}

inline Words Subst(const uint8_t* boxes, Words w)
{
    return {SubstHalf(boxes, w.lo), SubstHalf(boxes + 8 * 256, w.hi)};
}

TCipherBlock Xor(const TCipherBlock& a, const TCipherBlock& b)
{
    TCipherBlock r;
    for (int i = 0; i < 16; ++i)
        r[i] = a[i] ^ b[i];
    return r;
}

TCipherBlock BlockAt(const char* data)
{
    TCipherBlock b;
    std::memcpy(b.data(), data, 16);
    return b;
}

void PutLe32(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

TDiamond::TDiamond(QObject* parent) : QObject(parent) {}

void TDiamond::SetKey(const QByteArray& user_key)
{
    // An own buffer, so Burn overwrites the bytes this object holds and no one else's.
    if (user_key.isEmpty())
        UserKey = QByteArray(1, static_cast<char>(FEmptyKeyByte));
    else
        UserKey = QByteArray(user_key.constData(), user_key.size());

    FKeyPos = 0;
    FAccum = 0xFFFFFFFFu;
    FPrevBox = -1;
    for (int r = 0; r < kRounds; ++r) {
        for (int p = 0; p < 16; ++p) {
            BuildBox(r, p);
            FPrevBox = r * 16 + p;
        }
    }
    for (int box = 0; box < kRounds * 16; ++box) {
        const int base = box * 256;
        for (int v = 0; v < 256; ++v)
            si[base + s[base + v]] = static_cast<uint8_t>(v);
    }

    tcbPlain.fill(0);
    CFBStart(tcbPlain);
}

int TDiamond::NextKeyValue(int max)
{
    if (max == 0)
        return 0;
    // the smallest 2^n - 1 >= max
    const int mask = (1 << std::bit_width(static_cast<unsigned>(max))) - 1;

    const auto* key = reinterpret_cast<const uint8_t*>(UserKey.constData());
    const qsizetype len = UserKey.size();
    int tries = 0;
    int v;
    do {
        uint8_t b = key[FKeyPos];
        if (FPrevBox >= 0)
            b = s[FPrevBox * 256 + b];
        FAccum = Crc32Update(FAccum, b);
        if (++FKeyPos >= len) {
            FKeyPos = 0;
            FAccum = Crc32Update(FAccum, static_cast<uint8_t>(len & 0xFF));
            FAccum = Crc32Update(FAccum, static_cast<uint8_t>((len >> 8) & 0xFF));
        }
        v = static_cast<int>(FAccum & 0xFFu) & mask;
        // Past 97 misses, fold the value into range so the loop cannot run long.
        if (++tries > 97 && v > max)
            v -= max;
    } while (v > max);
    return v;
}

void TDiamond::BuildBox(int r, int p)
{
    // The free entries in increasing order; the pos-th of them is one look-up, and taking it
    // out closes the gap behind it.
    uint8_t freeEntries[256];
    for (int i = 0; i < 256; ++i)
        freeEntries[i] = static_cast<uint8_t>(i);
    uint8_t* box = s.data() + Index(r, p, 0);
    for (int n = 255; n >= 0; --n) {
        // n + 1 entries are still free and pos <= n
        const int pos = NextKeyValue(n);
        const uint8_t entry = freeEntries[pos];
        std::memmove(freeEntries + pos, freeEntries + pos + 1, static_cast<size_t>(n - pos));
        box[entry] = static_cast<uint8_t>(n);
    }
}

void TDiamond::Burn()
{
    if (!UserKey.isEmpty())
        SecureZero(UserKey.data(), static_cast<size_t>(UserKey.size()));
    UserKey.clear();
    SecureZero(s.data(), s.size());
    SecureZero(si.data(), si.size());
    SecureZero(tcbPrevCipher.data(), tcbPrevCipher.size());
    SecureZero(tcbPlain.data(), tcbPlain.size());
    iECBPos = 0;
    FKeyPos = 0;
    FAccum = 0;
    FPrevBox = -1;
}

TCipherBlock TDiamond::SpreadBits(const TCipherBlock& in)
{
    return FromWords(Spread(ToWords(in)));
}

TCipherBlock TDiamond::GatherBits(const TCipherBlock& in)
{
    return FromWords(Gather(ToWords(in)));
}

TCipherBlock TDiamond::SubstBytes(int r, const TCipherBlock& in) const
{
    return FromWords(Subst(s.data() + Index(r, 0, 0), ToWords(in)));
}

TCipherBlock TDiamond::InvSubstBytes(int r, const TCipherBlock& in) const
{
    return FromWords(Subst(si.data() + Index(r, 0, 0), ToWords(in)));
}

TCipherBlock TDiamond::EncryptBlock(const TCipherBlock& PlainText) const
{
    const uint8_t* boxes = s.data();
    Words y = Subst(boxes, ToWords(PlainText));
    for (int r = 1; r < kRounds; ++r)
        y = Subst(boxes + Index(r, 0, 0), Spread(y));
    return FromWords(y);
}

TCipherBlock TDiamond::DecryptBlock(const TCipherBlock& CipherText) const
{
    const uint8_t* boxes = si.data();
    Words y = Subst(boxes + Index(kRounds - 1, 0, 0), ToWords(CipherText));
    for (int r = kRounds - 2; r >= 0; --r)
        y = Subst(boxes + Index(r, 0, 0), Gather(y));
    return FromWords(y);
}

void TDiamond::CFBStart(const TCipherBlock& IV)
{
    tcbPrevCipher = EncryptBlock(IV);
    iECBPos = 0;
}

template <bool Decrypt>
inline void TDiamond::CFBByte(uint8_t& byte)
{
    const uint8_t in = byte;
    const uint8_t out = in ^ tcbPrevCipher[iECBPos];
    tcbPlain[iECBPos] = Decrypt ? out : in;
    byte = out;
    if (++iECBPos == 16) {
        tcbPrevCipher = EncryptBlock(tcbPlain);
        iECBPos = 0;
    }
}

// The feedback register takes the plain bytes in both directions, so the key stream of a
// block depends on the previous 16 plain bytes, not on the enciphered ones.
template <bool Decrypt>
void TDiamond::CFBRun(uint8_t* data, qsizetype size)
{
    qsizetype i = 0;
    // bytes up to the end of the current block of key stream
    for (; i < size && iECBPos != 0; ++i)
        CFBByte<Decrypt>(data[i]);
    // whole blocks at once
    for (; size - i >= 16; i += 16) {
        uint8_t* b = data + i;
        for (int k = 0; k < 16; ++k) {
            const uint8_t in = b[k];
            const uint8_t out = in ^ tcbPrevCipher[k];
            tcbPlain[k] = Decrypt ? out : in;
            b[k] = out;
        }
        tcbPrevCipher = EncryptBlock(tcbPlain);
    }
    for (; i < size; ++i)
        CFBByte<Decrypt>(data[i]);
}

void TDiamond::CFBEncrypt(qsizetype count, QByteArray& buffer)
{
    const qsizetype n = std::min(count, buffer.size());
    if (n > 0)
        CFBRun<false>(reinterpret_cast<uint8_t*>(buffer.data()), n);
}

void TDiamond::CFBDecrypt(qsizetype count, QByteArray& buffer)
{
    const qsizetype n = std::min(count, buffer.size());
    if (n > 0)
        CFBRun<true>(reinterpret_cast<uint8_t*>(buffer.data()), n);
}

void TDiamond::CFBEncrypt(std::span<uint8_t> buffer)
{
    CFBRun<false>(buffer.data(), static_cast<qsizetype>(buffer.size()));
}

void TDiamond::CFBDecrypt(std::span<uint8_t> buffer)
{
    CFBRun<true>(buffer.data(), static_cast<qsizetype>(buffer.size()));
}

QByteArray TDiamond::EncryptAnsiString(const QByteArray& PlainText) const
{
    const qsizetype len = PlainText.size();
    const int pad = 16 - static_cast<int>(len % 16);
    QByteArray padded = PlainText;
    padded.append(pad, static_cast<char>(pad));

    uint32_t crc = 0xFFFFFFFFu;
    uint32_t sum = 0;
    for (char c : std::as_const(padded)) {
        const auto b = static_cast<uint8_t>(c);
        crc = Crc32Update(crc, b);
        sum += b;
    }

    TCipherBlock header{};
    PutLe32(header.data(), crc);
    PutLe32(header.data() + 4, sum);
    PutLe32(header.data() + 8, platform::TickCount());

    const TCipherBlock c0 = EncryptBlock(header);
    QByteArray result;
    result.reserve(16 + padded.size());
    result.append(reinterpret_cast<const char*>(c0.data()), 16);

    TCipherBlock chain = EncryptBlock(c0);
    for (qsizetype off = 0; off < padded.size(); off += 16) {
        const TCipherBlock ci = EncryptBlock(Xor(BlockAt(padded.constData() + off), chain));
        result.append(reinterpret_cast<const char*>(ci.data()), 16);
        chain = ci;
    }
    return result;
}

QByteArray TDiamond::DecryptAnsiString(const QByteArray& CipherText) const
{
    const qsizetype len = CipherText.size();
    // Only whole blocks after the header can have come from EncryptAnsiString; anything
    // else is damaged and gets the same empty answer as bad padding.
    if (len < 32 || len % 16 != 0)
        return {};

    TCipherBlock chain = EncryptBlock(BlockAt(CipherText.constData()));
    QByteArray plain;
    plain.reserve(len - 16);
    for (qsizetype off = 16; off < len; off += 16) {
        const TCipherBlock ci = BlockAt(CipherText.constData() + off);
        const TCipherBlock pi = Xor(DecryptBlock(ci), chain);
        plain.append(reinterpret_cast<const char*>(pi.data()), 16);
        chain = ci;
    }

    const int pad = static_cast<uint8_t>(plain.back());
    if (pad < 1 || pad > 16)
        return {};
    plain.chop(pad);
    return plain;
}

QByteArray TDiamond::Base64Encode(const QByteArray& s)
{
    const qsizetype n = s.size();
    QByteArray out;
    out.reserve(n / 3 * 4 + 4);
    const auto* in = reinterpret_cast<const uint8_t*>(s.constData());
    for (qsizetype i = 0; i < n; i += 3) {
        const qsizetype have = std::min<qsizetype>(3, n - i);
        const uint8_t b1 = in[i];
        const uint8_t b2 = have > 1 ? in[i + 1] : 0;
        const uint8_t b3 = have > 2 ? in[i + 2] : 0;
        out.append(kAlphabet[((b1 >> 6) << 4) | ((b2 >> 6) << 2) | (b3 >> 6)]);
        out.append(kAlphabet[b1 & 0x3F]);
        if (have > 1)
            out.append(kAlphabet[b2 & 0x3F]);
        if (have > 2)
            out.append(kAlphabet[b3 & 0x3F]);
    }
    out.append('.');
    return out;
}

QByteArray TDiamond::Base64Decode(const QByteArray& s)
{
    qsizetype end = s.indexOf('.');
    if (end < 0)
        end = s.size();
    QByteArray out;
    out.reserve(end / 4 * 3 + 3);
    const auto* in = reinterpret_cast<const uint8_t*>(s.constData());
    for (qsizetype i = 0; i < end; i += 4) {
        const unsigned top = kReverse[in[i]];
        const qsizetype have = std::min<qsizetype>(4, end - i);
        for (qsizetype j = 1; j < have; ++j) {
            const unsigned v = kReverse[in[i + j]];
            const unsigned hi = (top << (2 * j)) & 0xC0u;
            out.append(static_cast<char>((hi | v) & 0xFFu));
        }
    }
    return out;
}

} // namespace crypto
