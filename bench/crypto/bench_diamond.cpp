// Key schedule cost (once per settings load or save) and stream speed over a 1 MB file.
#include "crypto/Diamond.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// One box entry is read after each SetKey, so the compiler can't drop the key schedule as unused
// work. In the key, the space after \xf1 also ends the hex escape.
void BM_SetKey(benchmark::State& state)
{
    auto d = std::make_unique<crypto::TDiamond>();
    const QByteArray key = "Klucz ustawie\xf1 programu";
    for (auto _ : state) {
        d->SetKey(key);
        benchmark::DoNotOptimize(d->BoxEntry(9, 15, 0));
    }
}
BENCHMARK(BM_SetKey)->Unit(benchmark::kMillisecond);

void BM_StreamEncrypt1MB(benchmark::State& state)
{
    auto d = std::make_unique<crypto::TDiamond>();
    d->SetKey("Klucz");
    std::vector<uint8_t> buf(1 << 20);
    // Keeps the low byte of i * 131, so i = 2 gives 262 - 256 = 6.
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint8_t>(i * 131u);
    for (auto _ : state) {
        d->CFBEncrypt(buf);
        benchmark::DoNotOptimize(buf.data());
    }
    // Iterations times 1048576 bytes, from which the library reports throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_StreamEncrypt1MB)->Unit(benchmark::kMillisecond);

// The input is plain filler, not real ciphertext, since only the time counts and the result isn't
// checked.
void BM_StreamDecrypt1MB(benchmark::State& state)
{
    auto d = std::make_unique<crypto::TDiamond>();
    d->SetKey("Klucz");
    QByteArray buf(1 << 20, 'x');
    for (auto _ : state) {
        d->CFBDecrypt(buf.size(), buf);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buf.size());
}
BENCHMARK(BM_StreamDecrypt1MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
