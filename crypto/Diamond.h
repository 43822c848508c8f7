#pragma once
#include <QByteArray>
#include <QObject>

#include <array>
#include <cstdint>
#include <span>

namespace crypto {

using TCipherBlock = std::array<uint8_t, 16>;

// 10 rounds x 16 byte positions x 256 entries; entry (r, p, v) at r * 4096 + p * 256 + v.
using TSBox = std::array<uint8_t, 40960>;

// Diamond block cipher: 16-byte blocks, 10 rounds of key-dependent byte substitution with
// a fixed bit spread between rounds. The boxes are derived from the key through CRC-32.
//
// On top of the block cipher: a byte-stream mode with plaintext feedback (the settings file
// is enciphered with it, so its output must never change), a self-contained string
// encryption with padding, and a printable text encoding.
//
// The object holds two 40 KB box tables; keep it on the heap or in a long-lived owner.
// Nothing here reports errors: a wrong key simply gives wrong bytes.
class TDiamond : public QObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray Key READ Key WRITE SetKey)
    // The key used in place of an empty one; it takes effect at the next SetKey.
    Q_PROPERTY(int EmptyKeyByte READ EmptyKeyByte WRITE SetEmptyKeyByte)

public:
    static constexpr int kRounds = 10;
    static constexpr int kDefaultEmptyKeyByte = 0xA5;

    explicit TDiamond(QObject* parent = nullptr);

    QByteArray Key() const { return UserKey; }
    void SetKey(const QByteArray& user_key);

    int EmptyKeyByte() const { return FEmptyKeyByte; }
    void SetEmptyKeyByte(int value) { FEmptyKeyByte = value & 0xFF; }

    // Overwrites the key, both box tables and the stream state; the object is keyless after.
    void Burn();

    TCipherBlock EncryptBlock(const TCipherBlock& PlainText) const;
    TCipherBlock DecryptBlock(const TCipherBlock& CipherText) const;

    // Stream mode. The state carries over between calls, so a stream may be fed in pieces
    // of any size. The count form processes min(count, size) bytes; count <= 0 does nothing.
    void CFBStart(const TCipherBlock& IV);
    void CFBEncrypt(qsizetype count, QByteArray& buffer);
    void CFBDecrypt(qsizetype count, QByteArray& buffer);
    void CFBEncrypt(std::span<uint8_t> buffer);
    void CFBDecrypt(std::span<uint8_t> buffer);

    // One header block (CRC, byte sum, tick count) then CBC-like blocks of the padded text.
    QByteArray EncryptAnsiString(const QByteArray& PlainText) const;
    // Empty on a text too short, of a length that is not 16 plus whole blocks, or with a
    // last deciphered byte outside 1..16. The header block is not checked.
    QByteArray DecryptAnsiString(const QByteArray& CipherText) const;

    // Printable encoding of our own (not RFC 4648): 3 bytes to 4 characters, top bits first,
    // always ending in '.'. Decoding accepts any bytes.
    static QByteArray Base64Encode(const QByteArray& s);
    static QByteArray Base64Decode(const QByteArray& s);

    // Round steps, open for tests.
    static TCipherBlock SpreadBits(const TCipherBlock& in);
    static TCipherBlock GatherBits(const TCipherBlock& in);
    TCipherBlock SubstBytes(int r, const TCipherBlock& in) const;
    TCipherBlock InvSubstBytes(int r, const TCipherBlock& in) const;

    uint8_t BoxEntry(int r, int p, int v) const { return s[Index(r, p, v)]; }
    uint8_t InvBoxEntry(int r, int p, int v) const { return si[Index(r, p, v)]; }

private:
    static constexpr int Index(int r, int p, int v) { return r * 4096 + p * 256 + v; }

    int NextKeyValue(int max);
    void BuildBox(int r, int p);

    template <bool Decrypt>
    void CFBByte(uint8_t& byte);
    template <bool Decrypt>
    void CFBRun(uint8_t* data, qsizetype size);

    QByteArray UserKey;
    TSBox s{};
    TSBox si{};
    TCipherBlock tcbPrevCipher{};
    TCipherBlock tcbPlain{};
    int32_t iECBPos = 0;

    int FEmptyKeyByte = kDefaultEmptyKeyByte;

    // Key schedule state, carried through all 160 boxes of one SetKey.
    qsizetype FKeyPos = 0;
    uint32_t FAccum = 0;
    int FPrevBox = -1; // r * 16 + p of the box built last, -1 before the first
};

} // namespace crypto
