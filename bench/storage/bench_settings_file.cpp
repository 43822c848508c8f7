// The shared settings file read and written as the tester does at start and at exit, plain
// and enciphered under a key, for a settings-sized file and for one of a program with many
// windows. The difference between the plain and the enciphered figure is what the cipher
// (key schedule plus stream) costs the start and the exit.

#include "storage/TQvDataStorageXml.h"
#include "xml/qvXML.h"
#include "FormSections.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QString kKey = QStringLiteral("Klucz ustawień programu");

struct File {
    QTemporaryDir dir;
    QString path;
    File(int forms, bool enciphered)
    {
        path = dir.filePath(QStringLiteral("sdtester.xml"));
        GWspolnyXML->Resetuj(path);
        if (enciphered)
            GWspolnyXML->SetKlucz(kKey);
        AppendFormSections(*GWspolnyXML->xml(), forms);
        GWspolnyXML->Zapisz();
    }
    ~File() { GWspolnyXML->Resetuj(QString()); }
};

void BM_Load(benchmark::State& st, bool enciphered)
{
    File f(int(st.range(0)), enciphered);
    for (auto _ : st) {
        GWspolnyXML->Resetuj(f.path);
        if (enciphered)
            GWspolnyXML->SetKlucz(kKey);
        benchmark::DoNotOptimize(GWspolnyXML->xml()->Count());
    }
    st.counters["file_bytes"] = double(QFileInfo(f.path).size());
}

void BM_Save(benchmark::State& st, bool enciphered)
{
    File f(int(st.range(0)), enciphered);
    for (auto _ : st)
        benchmark::DoNotOptimize(GWspolnyXML->Zapisz());
    st.counters["file_bytes"] = double(QFileInfo(f.path).size());
}

// 2 forms: about the tester's own file; 40 forms: a program with many windows.
BENCHMARK_CAPTURE(BM_Load, plain, false)->Arg(2)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Load, enciphered, true)->Arg(2)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Save, plain, false)->Arg(2)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Save, enciphered, true)->Arg(2)->Arg(40)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
