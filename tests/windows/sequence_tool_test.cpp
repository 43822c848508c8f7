// The terminal sequence program as a Windows user runs it: on simulated modules behind COM
// ports of the Wine prefix, one worker process per port.
#include "JUnitReport.h"
#include "WineSim.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kComA = 44;
constexpr int kComB = 45;

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(no file %1)").arg(path);
}

class WindowsSequenceTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int com : {kComA, kComB}) {
            sims.push_back(std::make_unique<WineSim>(com));
            ASSERT_TRUE(sims.back()->started()) << sims.back()->error().toStdString();
        }
    }
    QString write(const QString& name, const QByteArray& text) const
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    void start(const QStringList& args)
    {
        tool.setWorkingDirectory(dir.path());
        tool.start(QStringLiteral("Z:") + QStringLiteral(SDT_SEQUENCE_TOOL), args);
        ASSERT_TRUE(tool.waitForStarted()) << tool.errorString().toStdString();
    }
    // The run ends by itself; the limit only keeps a broken build from holding CI.
    int run(const QStringList& args)
    {
        start(args);
        return finish();
    }
    int finish()
    {
        EXPECT_TRUE(tool.waitForFinished(300000)) << tool.errorString().toStdString();
        out = QString::fromLocal8Bit(tool.readAllStandardOutput());
        err = QString::fromLocal8Bit(tool.readAllStandardError());
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<WineSim>> sims;
    QProcess tool;
    QString out, err;
};

TEST_F(WindowsSequenceTool, Windows_TheVerdictIsTheExitStatusAndTheJUnitReport)
{
    const QString a = QString::number(kComA), b = QStringLiteral("COM;%1").arg(kComB);
    const struct {
        const char* name;
        QString sequence;
        QStringList ports;
        int status;
        QMap<QString, int> failures;
    } rows[] = {
        {"the example on one module", QStringLiteral("Z:" SDT_EXAMPLES_DIR "/module_check.seq"), {a}, 0,
         {{"COM44", 0}}},
        {"the example on two modules at once", QStringLiteral("Z:" SDT_EXAMPLES_DIR "/module_check.seq"), {a, b}, 0,
         {{"COM44", 0}, {"COM45", 0}}},
        {"a wrong expectation", write("wrong.seq", "GetStatus expect card == 0\nGetStatus\n"), {a}, 1, {{"COM44", 1}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString junit = dir.filePath(QStringLiteral("report.xml"));
        QFile::remove(junit);
        EXPECT_EQ(run(QStringList{QStringLiteral("--junit"), junit, r.sequence} + r.ports), r.status)
            << out.toStdString() << err.toStdString();
        EXPECT_EQ(suiteFailures(junit), r.failures) << readAll(junit).toStdString();
    }
}

// What Ctrl+C, Ctrl+Break or closing the console has the program tell each worker: end the
// run after the exchange under way. (Under Wine without a console window the console events
// themselves cannot be generated, so the worker is asked as its coordinator asks it.)
TEST_F(WindowsSequenceTool, Windows_AWorkerAskedToStopEndsWithACompleteLog)
{
    const QString log = dir.filePath(QStringLiteral("run.log"));
    start({QStringLiteral("--worker"), QStringLiteral("--log"), log, QStringLiteral("COM;%1").arg(kComA)});
    const QByteArray sequence = "repeat 100000\n  GetStatus\nend\n";
    tool.write(QByteArray::number(sequence.size()) + '\n' + sequence);
    ASSERT_TRUE(WineSim::waitFor([&] { return sims[0]->log().count(QStringLiteral("request:")) >= 3; }, 60000))
        << sims[0]->log().toStdString();
    tool.write("stop\n");
    EXPECT_EQ(finish(), 1) << out.toStdString() << err.toStdString();
    const QStringList records = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(records.isEmpty());
    const QStringList end = records.last().split(QLatin1Char('\t'));
    EXPECT_EQ(end.value(0), QStringLiteral("E")) << out.toStdString();
    EXPECT_EQ(end.value(3), QStringLiteral("1")) << "not reported as stopped: " << out.toStdString();
    EXPECT_FALSE(out.contains(QLatin1Char('\r'))) << "line ends translated";
    const QStringList lines = readAll(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral("Sekwencja przerwana"))) << lines.last().toStdString();
}

// FTDI converters through the D2XX library, here the project's fake ftd2xx.dll, found on the
// program's PATH the way FTDI's library is found.
TEST_F(WindowsSequenceTool, Windows_RunsOnFtdiConverters)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QStringLiteral("Z:" FAKE_D2XX_DIR ";") + env.value(QStringLiteral("PATH")));
    tool.setProcessEnvironment(env);
    EXPECT_EQ(run({write(QStringLiteral("usb.seq"), "GetStatus expect card == 1\nDiskFree\n"),
                   QStringLiteral("USB;A1B2C3D4;FT232R USB UART")}),
              0)
        << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("USB-A1B2C3D4"))) << out.toStdString(); // named by its serial number
}

} // namespace
