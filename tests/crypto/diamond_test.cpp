/*
 * Checks a 16-byte block cipher with key-dependent substitution boxes, the stream and string
 * formats built on it, its text encoding and a CRC-32 step. Keyed() supplies a freshly keyed
 * object wherever a stream has to start from the beginning, because an object carries its stream
 * position from one call to the next. Structural tests cover the boxes, the bit spreading and the
 * round trips; others rebuild the stream and string formats from EncryptBlock and DecryptBlock.
 * The known answers at the end fix the exact bytes, which a round trip alone cannot do, and they
 * depend on Pattern() staying as it is.
 */
#include "crypto/Crc32.h"
#include "crypto/Diamond.h"

#include <QCryptographicHash>
#include <QMetaProperty>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using crypto::TCipherBlock;
using crypto::TDiamond;

namespace {

// Returned by pointer because a QObject cannot be copied. Each call gives a separate object with
// its stream at the start, so the tests can compare two streams under the same key.
std::unique_ptr<TDiamond> Keyed(const QByteArray& key)
{
    auto d = std::make_unique<TDiamond>();
    d->SetKey(key);
    return d;
}

TCipherBlock Block(const char* hex)
{
    // The text has to hold at least 32 hex digits: the copy takes 16 bytes without checking the
    // length.
    const QByteArray b = QByteArray::fromHex(hex);
    TCipherBlock r{};
    std::copy(b.begin(), b.begin() + 16, r.begin());
    return r;
}

// The constructor with a length copies the bytes, so a temporary block may be passed, and zero
// bytes do not end the result.
QByteArray Bytes(const TCipherBlock& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), 16); }

QByteArray Pattern(qsizetype n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    // A xorshift generator, so a seed gives the same bytes in every run and a shorter pattern is
    // the beginning of a longer one. The state must not be zero, or it would stay zero; the small
    // seeds used here are far from that. Changing anything here changes keys and plain texts
    // behind the fixed digests below, which would then fail with the cipher untouched.
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (auto& c : b) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return b;
}

// A 300-byte key makes the high byte of the length fed at each wrap non-zero.
const QList<QByteArray> kKeys = {QByteArray(), "k", "Diamond", "Klucz ustawie\xf1", Pattern(300, 7)};

} // namespace

TEST(Crc32_Update, MatchesTheCommonCrc32)
{
    // Entry 128 is the reflected polynomial itself: seven shifts bring 0x80 down to 1, and the
    // eighth shifts that bit out and applies the polynomial once.
    EXPECT_EQ(crypto::GCrc32Table[1], 0x77073096u);
    EXPECT_EQ(crypto::GCrc32Table[128], 0xEDB88320u);
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : QByteArray("123456789"))
        crc = crypto::Crc32Update(crc, static_cast<uint8_t>(c));
    // Callers never invert; inverted, the running state is the standard check value.
    EXPECT_EQ(~crc, 0xCBF43926u);
}

TEST(Diamond_KeySchedule, EveryBoxIsAPermutationAndSiItsInverse)
{
    for (const QByteArray& key : kKeys) {
        auto d = Keyed(key);
        for (int r = 0; r < TDiamond::kRounds; ++r) {
            for (int p = 0; p < 16; ++p) {
                // 256 inputs with 256 different outputs make the box a permutation. DecryptBlock
                // depends on this, since two inputs sharing an output could not be told apart
                // again.
                std::set<int> seen;
                for (int v = 0; v < 256; ++v) {
                    const int o = d->BoxEntry(r, p, v);
                    seen.insert(o);
                    ASSERT_EQ(d->InvBoxEntry(r, p, o), v) << key.toHex().constData() << " r" << r << " p" << p;
                }
                ASSERT_EQ(seen.size(), 256u) << key.toHex().constData() << " r" << r << " p" << p;
            }
        }
    }
}

TEST(Diamond_KeySchedule, DifferentKeysGiveDifferentBoxes)
{
    // The pairs catch a schedule that ignores the order of bytes (ab, ba) or the length and a
    // trailing zero byte (a, a\0). The last key needs its explicit length, or it would end at the
    // zero.
    const QList<QByteArray> keys = {"a", "b", "ab", "ba", QByteArray("a\0", 2)};
    std::vector<std::unique_ptr<TDiamond>> ds;
    for (const auto& k : keys)
        ds.push_back(Keyed(k));
    for (size_t i = 0; i < ds.size(); ++i) {
        for (size_t j = i + 1; j < ds.size(); ++j) {
            int differing = 0;
            for (int r = 0; r < TDiamond::kRounds; ++r)
                for (int p = 0; p < 16; ++p)
                    for (int v = 0; v < 256; ++v)
                        differing += ds[i]->BoxEntry(r, p, v) != ds[j]->BoxEntry(r, p, v);
            // There are 40960 entries, the number BoxDigest reserves for one table. Unrelated
            // permutations agree in about one place out of 256, some 160 in all, so about 40800
            // should differ and 40000 leaves ample room.
            EXPECT_GT(differing, 40000) << keys[i].toHex().constData() << " vs " << keys[j].toHex().constData();
        }
    }
}

TEST(Diamond_KeySchedule, EmptyKeyUsesTheConfiguredByte)
{
    TDiamond d;
    EXPECT_EQ(d.EmptyKeyByte(), 0xA5);
    d.SetKey(QByteArray());
    // The substitute byte is stored as the key, so Key() returns one byte here and not the empty
    // array that was passed.
    EXPECT_EQ(d.Key(), QByteArray(1, '\xA5'));
    const TCipherBlock zero{};
    EXPECT_EQ(d.EncryptBlock(zero), Keyed("\xA5")->EncryptBlock(zero));

    // The byte is set before SetKey, which is the call that puts it in place of the empty key.
    // 0x31 is the character 1.
    d.SetEmptyKeyByte(0x31);
    d.SetKey(QByteArray());
    EXPECT_EQ(d.Key(), QByteArray("1"));
    EXPECT_EQ(d.EncryptBlock(zero), Keyed("1")->EncryptBlock(zero));
}

TEST(Diamond_KeySchedule, KeyIsAPublishedProperty)
{
    TDiamond d;
    const QMetaObject* mo = d.metaObject();
    const QMetaProperty key = mo->property(mo->indexOfProperty("Key"));
    // A misspelt name would give index -1 and an invalid property, so this comes before any use of
    // it.
    ASSERT_TRUE(key.isValid());
    ASSERT_TRUE(key.write(&d, QByteArray("Diamond")));
    EXPECT_EQ(d.Key(), QByteArray("Diamond"));
    EXPECT_EQ(key.read(&d).toByteArray(), QByteArray("Diamond"));
    // Writing the property runs the key schedule, not just a store.
    const TCipherBlock zero{};
    EXPECT_EQ(d.EncryptBlock(zero), Keyed("Diamond")->EncryptBlock(zero));
}

TEST(Diamond_Block, SpreadMovesEachBitToItsOwnByteAndGatherUndoesIt)
{
    // Bit k of output byte i comes from input byte i + k: a full byte at position 1 ends up
    // as bit 0 of byte 1, bit 1 of byte 0, bit 2 of byte 15, ... bit 7 of byte 10.
    TCipherBlock in{};
    in[1] = 0xFF;
    const TCipherBlock spread = TDiamond::SpreadBits(in);
    TCipherBlock expected{};
    // Adding 16 keeps the index from going negative, because % in C++ keeps the sign of the left
    // operand: for k = 2 it gives 15.
    for (int k = 0; k < 8; ++k)
        expected[(1 - k + 16) % 16] = static_cast<uint8_t>(1u << k);
    EXPECT_EQ(spread, expected);
    EXPECT_EQ(TDiamond::GatherBits(spread), in);

    // Both orders are tried, so each function is shown to be the inverse of the other on these
    // blocks.
    for (int seed = 0; seed < 20; ++seed) {
        TCipherBlock x;
        const QByteArray b = Pattern(16, seed);
        std::copy(b.begin(), b.end(), x.begin());
        EXPECT_EQ(TDiamond::GatherBits(TDiamond::SpreadBits(x)), x);
        EXPECT_EQ(TDiamond::SpreadBits(TDiamond::GatherBits(x)), x);
    }
}

// The rounds move bits with word shifts; every bit of random blocks must land where the
// definition puts it: out[i] bit k = in[(i + k) mod 16] bit k, and back for the gather.
TEST(Diamond_Block, SpreadAndGatherFollowTheBitDefinition)
{
    for (int seed = 0; seed < 64; ++seed) {
        TCipherBlock x;
        const QByteArray b = Pattern(16, 100 + seed);
        std::copy(b.begin(), b.end(), x.begin());
        // The reference is built bit by bit, without word shifts. For example, bit 3 of spread[14]
        // comes from x[(14 + 3) % 16] = x[1], and bit 3 of gather[1] comes from x[(1 - 3 + 16) %
        // 16] = x[14], which brings it back.
        TCipherBlock spread{}, gather{};
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 8; ++k) {
                spread[i] |= x[(i + k) % 16] & (1u << k);
                gather[i] |= x[(i - k + 16) % 16] & (1u << k);
            }
        EXPECT_EQ(TDiamond::SpreadBits(x), spread) << "seed " << seed;
        EXPECT_EQ(TDiamond::GatherBits(x), gather) << "seed " << seed;
    }
}

TEST(Diamond_Block, DecryptUndoesEncrypt)
{
    for (const QByteArray& key : kKeys) {
        auto d = Keyed(key);
        for (int seed = 0; seed < 8; ++seed) {
            TCipherBlock x;
            // Seeds 0 and 1 stand for the two extreme blocks, all bits clear and all bits set; the
            // others are pseudo-random.
            const QByteArray b = seed == 0 ? QByteArray(16, '\0') : seed == 1 ? QByteArray(16, '\xFF') : Pattern(16, seed);
            std::copy(b.begin(), b.end(), x.begin());
            const TCipherBlock y = d->EncryptBlock(x);
            EXPECT_NE(y, x);
            EXPECT_EQ(d->DecryptBlock(y), x) << key.toHex().constData() << " seed " << seed;
        }
    }
}

TEST(Diamond_Stream, PiecesGiveTheSameBytesAsOneCall)
{
    const QByteArray plain = Pattern(1000, 3);
    auto whole = Keyed("Diamond");
    QByteArray once = plain;
    whole->CFBEncrypt(once.size(), once);
    ASSERT_NE(once, plain);

    // Lengths below, at and above the 16-byte block. With 15 and 17 the end of a call drifts by
    // one byte each time, so calls stop at all positions within a block, and the object has to
    // remember how much of the key stream is used up. 1000 is not a multiple of 15, 16 or 17, so
    // the last piece is short as well.
    for (int piece : {1, 15, 16, 17}) {
        auto d = Keyed("Diamond");
        QByteArray out;
        for (qsizetype off = 0; off < plain.size(); off += piece) {
            QByteArray chunk = plain.mid(off, piece);
            d->CFBEncrypt(chunk.size(), chunk);
            out += chunk;
        }
        EXPECT_EQ(out, once) << "piece " << piece;

        // Deciphering needs an object of its own, because the stream of the first one has already
        // moved on.
        auto back = Keyed("Diamond");
        QByteArray restored;
        for (qsizetype off = 0; off < once.size(); off += piece) {
            QByteArray chunk = once.mid(off, piece);
            back->CFBDecrypt(chunk.size(), chunk);
            restored += chunk;
        }
        EXPECT_EQ(restored, plain) << "piece " << piece;
    }

    auto other = Keyed("Diamonc");
    QByteArray wrong = once;
    other->CFBDecrypt(wrong.size(), wrong);
    EXPECT_NE(wrong, plain);
}

TEST(Diamond_Stream, KeyStreamIsFedWithPlainBytes)
{
    auto d = Keyed("Klucz");
    // After SetKey the stream register holds zeros, so the first 16 key stream bytes are the
    // cipher of a zero block. This object is used for single blocks only; the stream runs in a
    // fresh one below.
    const TCipherBlock ks0 = d->EncryptBlock(TCipherBlock{});
    for (int seed : {1, 2}) {
        QByteArray plain = Pattern(40, 10);
        plain.replace(16, 24, Pattern(24, seed)); // whatever follows must not change block 0
        QByteArray c = plain;
        auto e = Keyed("Klucz");
        e->CFBEncrypt(c.size(), c);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(static_cast<uint8_t>(c[i]), static_cast<uint8_t>(plain[i]) ^ ks0[i]);
        // The next block's key stream is the cipher of the previous 16 plain bytes.
        TCipherBlock prevPlain;
        std::copy(plain.begin(), plain.begin() + 16, prevPlain.begin());
        // Feedback takes plain bytes, where standard CFB takes cipher bytes, so a general CFB
        // routine cannot read this data. Deciphering has to recover a whole block before it can
        // make the key stream for the next.
        const TCipherBlock ks1 = d->EncryptBlock(prevPlain);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(static_cast<uint8_t>(c[16 + i]), static_cast<uint8_t>(plain[16 + i]) ^ ks1[i]);
    }
}

TEST(Diamond_Stream, CountLimitsTheBytesProcessed)
{
    const QByteArray plain = Pattern(20, 5);
    struct Case { qsizetype count; qsizetype changed; };
    // A negative count acts like 0, and a count beyond the buffer stops at its end; the buffer
    // keeps its size in each case.
    for (const Case& c : {Case{-1, 0}, Case{0, 0}, Case{7, 7}, Case{20, 20}, Case{1000, 20}}) {
        auto d = Keyed("x");
        QByteArray buf = plain;
        d->CFBEncrypt(c.count, buf);
        ASSERT_EQ(buf.size(), plain.size());
        EXPECT_EQ(buf.mid(c.changed), plain.mid(c.changed)) << c.count;
        // A partial run must give the same leading bytes as a full one, so the count limits the
        // work and does not alter the stream.
        QByteArray full = plain;
        Keyed("x")->CFBEncrypt(full.size(), full);
        EXPECT_EQ(buf.left(c.changed), full.left(c.changed)) << c.count;
    }
}

TEST(Diamond_Stream, SetKeyRestartsTheStream)
{
    TDiamond d;
    d.SetKey("abc");
    // 37 bytes are two blocks and 5 bytes, which leaves the stream in the middle of a block.
    // SetKey therefore has to reset the position within the block as well as the register.
    QByteArray a = Pattern(37, 1);
    const QByteArray plain = a;
    d.CFBEncrypt(a.size(), a);
    QByteArray b = plain;
    d.CFBEncrypt(b.size(), b);
    EXPECT_NE(a, b);
    d.SetKey("abc");
    QByteArray c = plain;
    d.CFBEncrypt(c.size(), c);
    EXPECT_EQ(c, a);
}

TEST(Diamond_String, LengthsAndRoundTrip)
{
    auto d = Keyed("Diamond");
    struct Case { qsizetype len; qsizetype out; };
    // The size is a 16-byte header plus the text padded to the next multiple of 16, with at least
    // one byte of padding. So 15 gives 16 + 16 = 32, while 16 needs a further block and gives 16 +
    // 32 = 48. An empty text is left out of the wrong key check, as its correct result is already
    // the empty one.
    for (const Case& c : {Case{0, 32}, Case{1, 32}, Case{15, 32}, Case{16, 48}, Case{17, 48}, Case{100, 128}}) {
        const QByteArray plain = Pattern(c.len, int(c.len));
        const QByteArray enc = d->EncryptAnsiString(plain);
        EXPECT_EQ(enc.size(), c.out) << c.len;
        EXPECT_EQ(d->DecryptAnsiString(enc), plain) << c.len;
        if (c.len > 0) { // a wrong key mostly fails the padding check, giving "" too
            EXPECT_NE(Keyed("Diamonc")->DecryptAnsiString(enc), plain) << c.len;
        }
    }
}

TEST(Diamond_String, EmptyTextPadsWithAFullBlockOfSixteens)
{
    auto d = Keyed("Diamond");
    const QByteArray enc = d->EncryptAnsiString(QByteArray());
    ASSERT_EQ(enc.size(), 32);
    TCipherBlock c0, c1;
    std::copy(enc.begin(), enc.begin() + 16, c0.begin());
    std::copy(enc.begin() + 16, enc.end(), c1.begin());
    // Chaining uses the cipher of the previous cipher block, not that block itself: p1 = D(c1) ^
    // E(c0). Both the padding check here and the damaged texts in the next test are built on this
    // formula.
    const TCipherBlock chain = d->EncryptBlock(c0);
    TCipherBlock p1 = d->DecryptBlock(c1);
    for (int i = 0; i < 16; ++i)
        p1[i] ^= chain[i];
    EXPECT_EQ(Bytes(p1), QByteArray(16, '\x10'));
}

TEST(Diamond_String, DamagedTextsGiveAnEmptyResult)
{
    auto d = Keyed("Diamond");
    // Hand-built texts whose last deciphered byte is the given value.
    auto withLastByte = [&](uint8_t last) {
        // Any header serves, since it only feeds the chain. The steps run in the order opposite to
        // deciphering: mask the plain block with E(c0), then encipher it.
        const TCipherBlock c0 = Block("00112233445566778899aabbccddeeff");
        TCipherBlock p1{};
        p1.fill(0x41);
        p1[15] = last;
        const TCipherBlock chain = d->EncryptBlock(c0);
        for (int i = 0; i < 16; ++i)
            p1[i] ^= chain[i];
        return Bytes(c0) + Bytes(d->EncryptBlock(p1));
    };
    // The last byte says how many bytes to remove. 1 leaves 15 letters; 16 removes the whole block
    // and is valid, yet its result equals the one for damage, so a caller cannot tell an empty
    // text from a broken one.
    EXPECT_EQ(d->DecryptAnsiString(withLastByte(1)), QByteArray(15, 'A'));
    EXPECT_EQ(d->DecryptAnsiString(withLastByte(16)), QByteArray());
    for (uint8_t bad : {0, 17, 0x80, 0xFF})
        EXPECT_TRUE(d->DecryptAnsiString(withLastByte(bad)).isEmpty()) << int(bad);

    const QByteArray good = d->EncryptAnsiString("Hasło");
    // A valid text has at least two blocks and a length that is a multiple of 16. 16 fails the
    // first condition, 33 and 47 the second.
    for (qsizetype len : {0, 1, 16, 31, 33, 47})
        EXPECT_TRUE(d->DecryptAnsiString(Pattern(len, 9)).isEmpty()) << len;
    EXPECT_TRUE(d->DecryptAnsiString(good.left(31)).isEmpty());
    EXPECT_TRUE(d->DecryptAnsiString(good + "x").isEmpty());
}

TEST(Diamond_Text, EncodedLengthsEndInADot)
{
    struct Case { qsizetype in; qsizetype out; };
    // Three bytes take four characters, a rest of one or two takes one more character than it has
    // bytes, and the dot adds one. So 4 bytes give 4 + 2 + 1 = 7; no filler characters are used.
    for (const Case& c : {Case{0, 1}, Case{1, 3}, Case{2, 4}, Case{3, 5}, Case{4, 7}, Case{6, 9}}) {
        const QByteArray e = TDiamond::Base64Encode(Pattern(c.in, 2));
        EXPECT_EQ(e.size(), c.out) << c.in;
        EXPECT_TRUE(e.endsWith('.'));
        EXPECT_EQ(e.count('.'), 1);
        for (char ch : e)
            EXPECT_TRUE(ch > 0x20 && ch < 0x7F) << int(ch);
    }
}

TEST(Diamond_Text, RoundTripKeepsHighBytes)
{
    // Descending values put bytes above 127 into even the shortest prefixes.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(255 - i);
    // The lengths are 0 to 8 one by one, then 39, 70 and on to exactly 256. Since 31 leaves 1 when
    // divided by 3, the longer ones also cover full and partial groups.
    for (qsizetype n = 0; n <= 256; n += (n < 8 ? 1 : 31)) {
        const QByteArray b = all.left(n);
        EXPECT_EQ(TDiamond::Base64Decode(TDiamond::Base64Encode(b)), b) << n;
    }
}

TEST(Diamond_Text, DecodeAcceptsAnyBytes)
{
    const QByteArray enc = TDiamond::Base64Encode("\x80\xFF\x01\x42");
    // Everything after the first '.' is ignored; no '.' at all reads to the end.
    EXPECT_EQ(TDiamond::Base64Decode(enc + "GA/A"), QByteArray("\x80\xFF\x01\x42"));
    EXPECT_EQ(TDiamond::Base64Decode(enc.chopped(1)), QByteArray("\x80\xFF\x01\x42"));
    // A lone last character carries only top bits and gives no byte.
    EXPECT_EQ(TDiamond::Base64Decode("GA/AG"), TDiamond::Base64Decode("GA/A"));
    EXPECT_EQ(TDiamond::Base64Decode("GA/A").size(), 3);
    EXPECT_EQ(TDiamond::Base64Decode("G").size(), 0);
    // A character outside the alphabet counts as 128: no top bits, high bit set below.
    EXPECT_EQ(TDiamond::Base64Decode("*AAA"), QByteArray(3, '\0'));
    // The leading A gives no top bits to any of the three bytes. The two characters outside the
    // alphabet then give 0x80 each, and the last A gives 0.
    EXPECT_EQ(TDiamond::Base64Decode("A*\xF1" "A"), QByteArray("\x80\x80\x00", 3));
    EXPECT_EQ(TDiamond::Base64Decode(QByteArray("\0\0", 2)), QByteArray(1, '\x80'));
}

TEST(Diamond_Burn, ErasesKeyBoxesAndStream)
{
    auto d = Keyed("tajny klucz");
    QByteArray buf = Pattern(20, 1);
    d->CFBEncrypt(buf.size(), buf);
    // 20 bytes were enciphered first, so the stream stands in its second block when everything is
    // erased.
    d->Burn();
    EXPECT_TRUE(d->Key().isEmpty());
    for (int r = 0; r < TDiamond::kRounds; ++r)
        for (int p = 0; p < 16; ++p)
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(d->BoxEntry(r, p, v) | d->InvBoxEntry(r, p, v), 0);
    // Zeroed boxes and stream state: the key stream is all zero bytes.
    QByteArray z = Pattern(20, 2);
    // 20 bytes reach past one block, so the key stream is also seen to stay zero after a refill.
    // Data passes through unchanged in this state, which is why SetKey must come before any
    // further use.
    const QByteArray before = z;
    d->CFBEncrypt(z.size(), z);
    EXPECT_EQ(z, before);
    // The object can be keyed again.
    d->SetKey("tajny klucz");
    QByteArray again = Pattern(20, 1);
    d->CFBEncrypt(again.size(), again);
    EXPECT_EQ(again, buf);
}

// Fixed vectors. They pin the format of enciphered settings files and stored strings:
// a change here means files written by earlier builds can no longer be read.
TEST(Diamond_KnownAnswer, BlocksStreamStringAndText)
{
    struct Case { QByteArray key; const char* plain; const char* cipher; };
    for (const Case& c : {Case{"Diamond", "000102030405060708090a0b0c0d0e0f", "9c4ce3bcf5db48bbea2b640bce300672"},
                          Case{"\xA5", "00000000000000000000000000000000", "addbcb5f8e03276d07902a9b20915442"},
                          Case{"k", "ffffffffffffffffffffffffffffffff", "52442ce54da8bbfa237d51fd88deb385"}}) {
        auto d = Keyed(c.key);
        // toHex() writes lower case, so the expected texts must be lower case too.
        EXPECT_EQ(Bytes(d->EncryptBlock(Block(c.plain))).toHex(), QByteArray(c.cipher));
        EXPECT_EQ(Bytes(d->DecryptBlock(Block(c.cipher))).toHex(), QByteArray(c.plain));
    }

    auto s = Keyed("Klucz ustawie\xf1");
    QByteArray file = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Ustawienia/>\n";
    // The text has 60 bytes, three blocks and a part of a fourth, so the vector also fixes how a
    // stream ends without padding.
    s->CFBEncrypt(file.size(), file);
    EXPECT_EQ(file.toHex(), QByteArray("34717a6772e37e51835beb33e8fedd8dd840c2fd502dd7001142e79373fb62f0"
                                       "f3effd95ebb53852dd0f4794da120a1def127d51cc93b7b5aed8c155"));

    // Enciphered with the header's tick count fixed at 0x12345678.
    const QByteArray stored = QByteArray::fromHex("293413dea44b563db9208e0da1e54e1b49af8c2397e774e1bf46d9333951c00e");
    // Only deciphering can be compared with a fixed text, because the header makes each enciphered
    // result depend on the tick count. The 15 bytes of text and one of padding fill the single
    // block after the header.
    EXPECT_EQ(Keyed("Diamond")->DecryptAnsiString(stored), QByteArray("Has\xB3o serwisowe"));

    // A group starts with a character holding the top two bits of its three bytes, followed by the
    // low six bits of each. For 00 7f 80 the top bits are 00, 01 and 10, together 6 or G; the low
    // parts 0, 63 and 0 give A, / and A. The final 3f forms a short group, A and /. This differs
    // from the bit order of ordinary Base64, so a library decoder cannot replace it.
    EXPECT_EQ(TDiamond::Base64Encode(QByteArray::fromHex("007f80ffc3413f")), QByteArray("GA/A9/DBA/."));
}

// Known answers across key lengths, taken from the cipher before its rounds were made
// table-driven. Each line pins the whole key schedule (a digest of both box tables), one
// block each way and a stream of uneven length: a 1-byte key wraps at every step, 14 bytes is
// a typical pass phrase, and 256 and 300 bytes feed a non-zero high length byte at each wrap.
namespace {

QByteArray Sha256(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

QByteArray BoxDigest(const TDiamond& d)
{
    QByteArray all;
    // Two tables of rounds * 16 * 256 entries. The order of the loops is part of the digest: the
    // forward table first, then by round, position and value.
    all.reserve(2 * 40960);
    for (int inverse = 0; inverse < 2; ++inverse)
        for (int r = 0; r < TDiamond::kRounds; ++r)
            for (int p = 0; p < 16; ++p)
                for (int v = 0; v < 256; ++v)
                    all.append(static_cast<char>(inverse ? d.InvBoxEntry(r, p, v) : d.BoxEntry(r, p, v)));
    return Sha256(all);
}

struct KnownKey {
    QByteArray key;
    const char* boxes;  // SHA-256 of s then si
    const char* block;  // EncryptBlock of 00 01 .. 0f
    const char* stream; // SHA-256 of Pattern(5000, 9) enciphered in one call
};

const KnownKey kKnownKeys[] = {
    {QByteArray(1, '\x00'),
     "2cac021a181c732be0341af3436e80f8b7ac9a5bb47c561f9e22ea11e017e47d",
     "5fffcba77f1ff3f693e431901a571807", "7887d8f1ea1f7ddb9b97ad89aa25cd9c7e3c350f94d61eb5231675cf198f35e4"},
    {"Klucz ustawie\xf1",
     "9414399bbf3619f6144d367601482fddc62e8a3f4ec4e89dd993dd1cb56b5161",
     "3bbae6746b151508372f054e41dc68f0", "2130abef3011e9ab53c5968f35cfefe72abaf921ac4d30ab9db43aa2c030c6e9"},
    {Pattern(256, 21),
     "50c2c7d5639ad3b6caed87b64eb95b1bcfbca74c8bee0c296c357ed63b64dc96",
     "45d4129262ed5344631876b049012dea", "3f5fcc28ce3d15050e7de92084d6d3a18f23412ad889dcc1757863199f06cc7a"},
    {Pattern(300, 7),
     "3a08f33b350695a1841391e6a5df5b2c7bf428cbddc9eb3138a821a8a20f3847",
     "f16dd40961f2e4ab122e17000bd06bb7", "d3885f77940bd042aed203d8b658f5fcdf83a04e80f68f549290a65b7637c893"},
};

} // namespace

TEST(Diamond_KnownAnswer, KeyLengthsPinTheScheduleBlocksAndStream)
{
    const QByteArray plain = Pattern(5000, 9);
    for (const KnownKey& k : kKnownKeys) {
        // The same checks run for each key, so a failure message needs the key length to say which
        // entry broke.
        SCOPED_TRACE(testing::Message() << "key of " << k.key.size() << " bytes");
        auto d = Keyed(k.key);
        EXPECT_EQ(BoxDigest(*d), QByteArray(k.boxes));
        const TCipherBlock x = Block("000102030405060708090a0b0c0d0e0f");
        EXPECT_EQ(Bytes(d->EncryptBlock(x)).toHex(), QByteArray(k.block));
        EXPECT_EQ(d->DecryptBlock(Block(k.block)), x);

        // The object has already handled single blocks at this point. Their use must not move the
        // stream, or the digest would not match.
        QByteArray once = plain;
        d->CFBEncrypt(once.size(), once);
        EXPECT_EQ(Sha256(once), QByteArray(k.stream));

        // The same stream fed in uneven pieces, both ways, each by a fresh object.
        auto e = Keyed(k.key);
        auto back = Keyed(k.key);
        QByteArray pieces, restored;
        qsizetype off = 0;
        for (int step = 0; off < plain.size(); ++step) {
            // The lengths start 1, 38, 22, 6 and vary from 0 to 52. At step 10 the formula gives
            // 371 % 53 = 0, so an empty piece is fed as well and must leave the stream where it
            // is; the loop still ends, because step goes on counting. The minimum cuts the last
            // piece to what remains.
            const qsizetype n = std::min<qsizetype>((step * 37 + 1) % 53, plain.size() - off);
            QByteArray chunk = plain.mid(off, n);
            e->CFBEncrypt(chunk.size(), chunk);
            // Append before deciphering, because CFBDecrypt overwrites the chunk in place.
            pieces += chunk;
            back->CFBDecrypt(chunk.size(), chunk);
            restored += chunk;
            off += n;
        }
        EXPECT_EQ(pieces, once);
        EXPECT_EQ(restored, plain);
    }
}
