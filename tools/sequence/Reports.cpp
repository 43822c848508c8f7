// Framing options, port texts and the reports of a run.
#include "Tool.h"

#include "comm/TComPort.h"

#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace tool {

bool ApplyFraming(const QStringList& args, TComPort& port, QString& error)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--no-reconnect")) {
            port.setAutoReconnect(false);
            continue;
        }
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1: brak wartości").arg(a);
            return false;
        }
        const QString v = args[++i];
        bool ok = false;
        if (a == QLatin1String("--baud")) {
            const uint baud = v.toUInt(&ok);
            ok = ok && baud > 0;
            if (ok)
                port.setBaudRate(baud);
        } else if (a == QLatin1String("--data-bits")) {
            const uint bits = v.toUInt(&ok);
            ok = ok && bits >= 5 && bits <= 8;
            if (ok)
                port.setDataBits(quint8(bits));
        } else if (a == QLatin1String("--parity")) {
            static const QStringList names{"none", "odd", "even", "mark", "space"};
            ok = names.contains(v);
            if (ok)
                port.setParity(TComPort::TParity(names.indexOf(v)));
        } else if (a == QLatin1String("--stop-bits")) {
            static const QStringList names{"1", "1.5", "2"};
            ok = names.contains(v);
            if (ok)
                port.setStopBits(TComPort::TStopBits(names.indexOf(v)));
        } else if (a == QLatin1String("--flow")) {
            static const QStringList names{"none", "rtscts", "xonxoff"};
            ok = names.contains(v);
            if (ok)
                port.setFlowControl(TComPort::TFlowControl(names.indexOf(v)));
        } else {
            error = QStringLiteral("nieznana opcja %1").arg(a);
            return false;
        }
        if (!ok) {
            error = QStringLiteral("%1: nieprawidłowa wartość „%2”").arg(a, v);
            return false;
        }
    }
    return true;
}

QString PortDataOf(const QString& text)
{
    // The forms a user meets: the settings' "COM;5", the name the summary and the port list
    // show ("COM5"), and the number alone; blanks and leading zeros as typed, any case.
    static const QRegularExpression com(QStringLiteral(R"(^\s*(?:com\s*;?\s*)?0*(\d{1,3})\s*$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = com.match(text); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        return n > 0 && n < 256 ? TComPort::BuildPortData(TComPort::tpCOM, QString::number(n)) : QString();
    }
    static const QRegularExpression usb(QStringLiteral(R"(^\s*usb\s*;)"), QRegularExpression::CaseInsensitiveOption);
    if (!usb.match(text).hasMatch())
        return QString();
    const TComPort::TPortDataParts parts = TComPort::ParsePortData(text);
    return parts.Typ == TComPort::tpUSB && !parts.Main.isEmpty() ? TComPort::BuildPortData(TComPort::tpUSB, parts.Main, parts.Opis)
                                                                 : QString();
}

QString PortKeyOf(const QString& portData)
{
    // A converter is opened by its serial number; its description is only shown.
    const TComPort::TPortDataParts parts = TComPort::ParsePortData(portData);
    return QString::fromLatin1(TComPort::TypPortuName(parts.Typ)) + QLatin1Char(';') + parts.Main;
}

namespace {

QString Seconds(uint64_t ms) { return QString::number(double(ms) / 1000.0, 'f', 3); }

} // namespace

bool WriteJUnit(const QString& path, const QList<TModuleOutcome>& modules, QString& error)
{
    // Written beside its place and renamed over it, so a reader never sees half a report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    int tests = 0, failures = 0, errors = 0;
    for (const TModuleOutcome& m : modules) {
        tests += m.Started ? int(m.Lines.size()) : 1;
        errors += m.Started && m.Ended ? 0 : 1;
        for (const TLineOutcome& l : m.Lines)
            failures += l.Failures ? 1 : 0;
    }
    QXmlStreamWriter x(&file);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    x.writeStartElement(QStringLiteral("testsuites"));
    x.writeAttribute(QStringLiteral("name"), QStringLiteral("sdt_sequence"));
    x.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    x.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    x.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    for (const TModuleOutcome& m : modules) {
        int suiteFailures = 0, skipped = 0;
        for (const TLineOutcome& l : m.Lines) {
            suiteFailures += l.Failures ? 1 : 0;
            skipped += l.Runs == 0 ? 1 : 0;
        }
        x.writeStartElement(QStringLiteral("testsuite"));
        x.writeAttribute(QStringLiteral("name"), m.Port);
        x.writeAttribute(QStringLiteral("tests"), QString::number(m.Started ? m.Lines.size() : 1));
        x.writeAttribute(QStringLiteral("failures"), QString::number(suiteFailures));
        x.writeAttribute(QStringLiteral("errors"), QString::number(m.Started && m.Ended ? 0 : 1));
        x.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        x.writeAttribute(QStringLiteral("time"), Seconds(m.ElapsedMs));
        if (!m.Started || !m.Ended) {
            x.writeStartElement(QStringLiteral("testcase"));
            x.writeAttribute(QStringLiteral("classname"), m.Port);
            x.writeAttribute(QStringLiteral("name"), m.Started ? QStringLiteral("przebieg") : QStringLiteral("otwarcie portu"));
            x.writeStartElement(QStringLiteral("error"));
            x.writeAttribute(QStringLiteral("message"), m.StartError);
            x.writeEndElement();
            x.writeEndElement();
        }
        for (const TLineOutcome& l : m.Lines) {
            x.writeStartElement(QStringLiteral("testcase"));
            x.writeAttribute(QStringLiteral("classname"), m.Port);
            x.writeAttribute(QStringLiteral("name"), QStringLiteral("linia %1: %2").arg(l.Line).arg(l.Text));
            x.writeAttribute(QStringLiteral("time"), Seconds(l.TotalMs));
            if (l.Failures) {
                x.writeStartElement(QStringLiteral("failure"));
                x.writeAttribute(QStringLiteral("message"), l.FirstFailure);
                x.writeCharacters(QStringLiteral("nieudane %1 z %2 wykonań; pierwsze: %3").arg(l.Failures).arg(l.Runs).arg(l.FirstFailure));
                x.writeEndElement();
            } else if (l.Runs == 0) {
                x.writeEmptyElement(QStringLiteral("skipped"));
                x.writeAttribute(QStringLiteral("message"), QStringLiteral("przebieg przerwany przed tym krokiem"));
            }
            x.writeEndElement();
        }
        if (!m.Verdict.isEmpty())
            x.writeTextElement(QStringLiteral("system-out"), m.Verdict);
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndDocument();
    if (x.hasError() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString SummaryTable(const QList<TModuleOutcome>& modules)
{
    int portWidth = 6;
    for (const TModuleOutcome& m : modules)
        portWidth = std::max(portWidth, int(m.Port.size()));
    QString out = QStringLiteral("%1  %2  %3  %4\n")
                      .arg(QStringLiteral("Moduł"), -portWidth)
                      .arg(QStringLiteral("Kroki"), 7)
                      .arg(QStringLiteral("Nieudane"), 8)
                      .arg(QStringLiteral("Najwolniejszy krok"));
    for (const TModuleOutcome& m : modules) {
        QString slowest;
        if (!m.Started)
            slowest = QStringLiteral("nie uruchomiono: ") + m.StartError;
        else if (m.SlowestStep > 0)
            slowest = QStringLiteral("#%1 %2 ms  %3").arg(m.SlowestStep).arg(m.SlowestMs).arg(m.SlowestText);
        if (m.Started && !m.Ended)
            slowest += QStringLiteral("  (proces roboczy zakończył się przed czasem: %1)").arg(m.StartError);
        else if (m.Stopped)
            slowest += QStringLiteral("  (przerwano)");
        out += QStringLiteral("%1  %2  %3  %4\n")
                   .arg(m.Port, -portWidth)
                   .arg(m.Steps, 7)
                   .arg(m.Failures, 8)
                   .arg(slowest);
    }
    return out;
}

} // namespace tool
