// Parsing and writing a settings-sized (~4 KB) and a large (~1 MB) document, against
// pugixml on the very same bytes (UTF-16 with a byte-order mark, as our writer produces).

#include "xml/qvXML.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A settings file as the storage writes it: forms with placement, properties and variables.
void AddForm(TqvXMLNode* parent, int i)
{
    TqvXMLNode* f = parent->Append(QStringLiteral("Form"));
    f->Attr().Append(QStringLiteral("Name"), QStringLiteral("Formularz%1").arg(i));
    f->Attr().Append(QStringLiteral("Klasa"), QStringLiteral("TMainForm"));
    TqvXMLNode* p = f->Append(QStringLiteral("Pozycja"));
    p->Append(QStringLiteral("Left"), 100 + i);
    p->Append(QStringLiteral("Top"), 50 + i);
    p->Append(QStringLiteral("Width"), 800);
    p->Append(QStringLiteral("Height"), 600);
    p->Append(QStringLiteral("Stan"), QStringLiteral("wsNormal"));
    TqvXMLNode* w = f->Append(QStringLiteral("Wlasciwosci"));
    w->Append(QStringLiteral("cp.PortData"), QStringLiteral("USB;FT%1A;Konwerter \"zażółć\" & <gęślą>").arg(i));
    w->Append(QStringLiteral("cp.BaudRate"), 115200);
    w->Append(QStringLiteral("cp.Parity"), QStringLiteral("pNone"));
    w->Append(QStringLiteral("cp.AutoReconnect"), true);
    w->Append(QStringLiteral("Skala"), 1.25);
    TqvXMLNode* z = f->Append(QStringLiteral("Zmienne"));
    z->Append(QStringLiteral("Ostatni"), QStringLiteral("linia 1\r\nlinia 2"));
}

QByteArray MakeDocument(int forms)
{
    TqvXML x;
    TqvXMLNode* m = x.Append(QStringLiteral("Ustawienia"));
    m->Append(QStringLiteral("Skala"), 100);
    for (int i = 0; i < forms; ++i)
        AddForm(m, i);
    return x.SaveToByteArray();
}

const QByteArray& Small()
{
    static const QByteArray d = MakeDocument(4);
    return d;
}

const QByteArray& Large()
{
    static const QByteArray d = MakeDocument(930);
    return d;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void BM_qvXML_Parse(benchmark::State& st, const QByteArray& (*doc)())
{
    const QByteArray& bytes = doc();
    for (auto _ : st) {
        TqvXML x;
        bool ok = x.LoadFromBuffer(bytes);
        benchmark::DoNotOptimize(ok);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * bytes.size());
    st.counters["bytes"] = double(bytes.size());
}

void BM_pugixml_Parse(benchmark::State& st, const QByteArray& (*doc)())
{
    const QByteArray& bytes = doc();
    for (auto _ : st) {
        pugi::xml_document d;
        auto r = d.load_buffer(bytes.constData(), size_t(bytes.size()));
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * bytes.size());
}

void BM_qvXML_Write(benchmark::State& st, const QByteArray& (*doc)())
{
    TqvXML x;
    x.LoadFromBuffer(doc());
    for (auto _ : st) {
        QByteArray out = x.SaveToByteArray();
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * doc().size());
}

void BM_pugixml_Write(benchmark::State& st, const QByteArray& (*doc)())
{
    pugi::xml_document d;
    d.load_buffer(doc().constData(), size_t(doc().size()));
    for (auto _ : st) {
        StringWriter w;
        d.save(w, "\t", pugi::format_default | pugi::format_write_bom, pugi::encoding_utf16_le);
        benchmark::DoNotOptimize(w.out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * doc().size());
}

// Heap held by a parsed document, per element, read from the allocator's own count of bytes
// in use (both libraries take their memory from malloc). pugixml's figure includes its copy
// of the input, in which its texts stay; ours holds every text in a string of its own.
// These run first, in a process whose heap no parse has touched yet: the reader keeps a few
// emptied blocks for the next document, which would otherwise go uncounted.
#if defined(__GLIBC__)
size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

int CountElements(const TqvXMLNode* n)
{
    int c = 0;
    for (int i = 0; i < n->Count(); ++i)
        c += 1 + CountElements(n->NodeByIndex(i));
    return c;
}

int CountElements(const pugi::xml_node& n)
{
    int c = 0;
    for (pugi::xml_node k = n.first_child(); k; k = k.next_sibling())
        if (k.type() == pugi::node_element || k.type() == pugi::node_declaration)
            c += 1 + CountElements(k);
    return c;
}

struct Held {
    double perElement = 0;
    int elements = 0;
};

Held MeasureOurs(const QByteArray& bytes)
{
    const size_t before = HeapInUse();
    auto x = std::make_unique<TqvXML>();
    x->LoadFromBuffer(bytes);
    const size_t after = HeapInUse();
    const int elements = CountElements(x->MainNode());
    return {double(after - before) / elements, elements};
}

Held MeasurePugixml(const QByteArray& bytes)
{
    const size_t before = HeapInUse();
    auto d = std::make_unique<pugi::xml_document>();
    d->load_buffer(bytes.constData(), size_t(bytes.size()));
    const size_t after = HeapInUse();
    const int elements = CountElements(*d);
    return {double(after - before) / elements, elements};
}

// Only the first load of a process is measured; repetitions report that same figure.
void Report(benchmark::State& st, Held& held, Held (*measure)(const QByteArray&), const QByteArray& bytes)
{
    if (held.elements == 0)
        held = measure(bytes);
    for (auto _ : st)
        benchmark::DoNotOptimize(held.perElement);
    st.counters["heap_bytes_per_element"] = held.perElement;
    st.counters["elements"] = held.elements;
}

void BM_qvXML_Memory(benchmark::State& st, const QByteArray& (*doc)())
{
    static Held small, large;
    Report(st, doc == &Small ? small : large, &MeasureOurs, doc());
}

void BM_pugixml_Memory(benchmark::State& st, const QByteArray& (*doc)())
{
    static Held small, large;
    Report(st, doc == &Small ? small : large, &MeasurePugixml, doc());
}

BENCHMARK_CAPTURE(BM_qvXML_Memory, small, &Small)->Iterations(1);
BENCHMARK_CAPTURE(BM_pugixml_Memory, small, &Small)->Iterations(1);
BENCHMARK_CAPTURE(BM_qvXML_Memory, large, &Large)->Iterations(1);
BENCHMARK_CAPTURE(BM_pugixml_Memory, large, &Large)->Iterations(1);
#endif

BENCHMARK_CAPTURE(BM_qvXML_Parse, small, &Small);
BENCHMARK_CAPTURE(BM_pugixml_Parse, small, &Small);
BENCHMARK_CAPTURE(BM_qvXML_Parse, large, &Large)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_pugixml_Parse, large, &Large)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_qvXML_Write, small, &Small);
BENCHMARK_CAPTURE(BM_pugixml_Write, small, &Small);
BENCHMARK_CAPTURE(BM_qvXML_Write, large, &Large)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_pugixml_Write, large, &Large)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
