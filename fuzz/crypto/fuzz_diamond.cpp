// Feeds arbitrary bytes to the two decoders that take outside text, and checks that what
// the encoders produce always comes back unchanged.
#include "crypto/Diamond.h"

#include <cstdint>
#include <cstdlib>

namespace {

crypto::TDiamond& Cipher()
{
    // Keyed once: the key schedule is far slower than the decoders under test.
    static crypto::TDiamond* d = [] {
        auto* c = new crypto::TDiamond;
        c->SetKey("fuzz key");
        return c;
    }();
    return *d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    crypto::TDiamond& d = Cipher();

    const QByteArray plain = d.DecryptAnsiString(in);
    if (!plain.isEmpty() && plain.size() > in.size() - 17)
        std::abort();

    const QByteArray decoded = crypto::TDiamond::Base64Decode(in);
    if (decoded.size() > in.size())
        std::abort();

    if (crypto::TDiamond::Base64Decode(crypto::TDiamond::Base64Encode(in)) != in)
        std::abort();
    if (size <= 4096 && d.DecryptAnsiString(d.EncryptAnsiString(in)) != in)
        std::abort();
    return 0;
}
