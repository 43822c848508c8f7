// Framing options, port texts and the reports of a run.
#include "Tool.h"

#include "cli/SystemError.h"

#include "app/sequence/Sequence.h"
#include "comm/TComPort.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <functional>

namespace tool {

// Carries a run from its port options to its reports: it sets up the port, turns typed port texts
// into port data, names and file paths, collects the workers' records and writes the text tables
// and the JUnit file. DescribeSequence lists the reported lines of the sequence, and TakeRecord
// files each worker's counts under the indexes of that same list. SuiteOf and WriteJUnit later
// walk the list and read the counts beside it, so the order of the lines must not change in
// between. The counts are packed in ascending order and can only be read forwards, which is why
// each walk makes a reader of its own.
bool ApplyFraming(const QStringList& args, TComPort& port, QString& error)
{
    // Options take effect as they are read: when a later one is refused, the earlier ones have
    // already changed the port.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--no-reconnect")) {
            port.setAutoReconnect(false);
            continue;
        }
        // Every option but --no-reconnect takes a value, so this comes before the name is looked
        // at. An unknown option at the end of the list is therefore reported as lacking its value.
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1: brak wartości").arg(a);
            return false;
        }
        const QString v = args[++i];
        // Stays false until a branch accepts the value; the one check after the chain then reports
        // a bad value for all of them.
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
            // The position in the list is cast to the enum, so the order must be that of TParity:
            // "even" becomes 2. The lists for stop bits and flow control below depend on their
            // enums in the same way.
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
    // The pattern drops leading zeros: "COM;005" captures "5". "0" still matches, because the
    // zeros give one digit back, and is then refused as 0. "1000" has too many digits, does not
    // match and ends as an empty result further down.
    if (const QRegularExpressionMatch m = com.match(text); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        return n > 0 && n < 256 ? TComPort::BuildPortData(TComPort::tpCOM, QString::number(n)) : QString();
    }
    static const QRegularExpression usb(QStringLiteral(R"(^\s*usb\s*;)"), QRegularExpression::CaseInsensitiveOption);
    if (!usb.match(text).hasMatch())
        return QString();
    const TComPort::TPortDataParts parts = TComPort::ParsePortData(text);
    // An empty result means the text names no port. A USB port needs a non-empty Main, and its
    // data is built anew from the parsed parts instead of passing on the text as typed.
    return parts.Typ == TComPort::tpUSB && !parts.Main.isEmpty() ? TComPort::BuildPortData(TComPort::tpUSB, parts.Main, parts.Opis)
                                                                 : QString();
}

QString PortKeyOf(const QString& portData)
{
    // A converter is opened by its serial number; its description is only shown.
    const TComPort::TPortDataParts parts = TComPort::ParsePortData(portData);
    // Port data that differs only in Opis gives the same key.
    return QString::fromLatin1(TComPort::TypPortuName(parts.Typ)) + QLatin1Char(';') + parts.Main;
}

QString PortFilePath(const QString& path, const QString& port)
{
    // The name goes in before the suffix: "out/report.xml" and "COM5" give "out/report.COM5.xml".
    // Characters other than letters and digits become '_', so "USB-12" and "USB_12" would share a
    // file; PortNames compares names under the same replacement to keep them apart.
    QString name = port;
    for (QChar& c : name)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') + name + suffix;
}

namespace {

// The least number of digits, shared by NumberedPath, the pattern in NextRunNumber and RunLine.
// Raised to 8, it would make NextRunNumber pass over existing files such as "report.000003.xml"
// and start counting again.
constexpr int kRunDigits = 6;

} // namespace

QString NumberedPath(const QString& path, int64_t run)
{
    // "report.COM5.xml" with run 3 becomes "report.COM5.000003.xml". A number longer than six
    // digits is written in full, and NextRunNumber still recognises it.
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') +
           QStringLiteral("%1").arg(run, kRunDigits, 10, QLatin1Char('0')) + suffix;
}

int64_t NextRunNumber(const QStringList& paths)
{
    // One number serves all the paths: the highest found for any of them, plus one. Gaps are not
    // filled, so 1, 2 and 7 give 8. With no numbered file, or no folder yet, the result is 1.
    int64_t last = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // The pattern below must take apart what NumberedPath puts together. Its limit of 18
        // digits keeps each match within int64_t, which cannot hold every number of 19 digits.
        const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
        // Any case: a system that ignores it takes "REPORT.COM5.000003.XML" for the same file.
        // Joined, not substituted: a name may hold a "%1" of its own.
        const QRegularExpression numbered(QLatin1Char('^') + QRegularExpression::escape(info.completeBaseName()) +
                                              QStringLiteral("\\.(\\d{") + QString::number(kRunDigits) + QStringLiteral(",18})") +
                                              QRegularExpression::escape(suffix) + QLatin1Char('$'),
                                          QRegularExpression::CaseInsensitiveOption);
        // Hidden and system entries are listed as well, because their names are just as much in
        // use.
        const QStringList names = QDir(info.path()).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names)
            if (const QRegularExpressionMatch m = numbered.match(name); m.hasMatch())
                last = std::max<int64_t>(last, m.captured(1).toLongLong());
    }
    return last + 1;
}

void TSequenceLines::Add(int line, const QString& text, bool testCase)
{
    // All texts lie end to end in one UTF-8 buffer and FEnd holds where each stops. "AB" and then
    // "C" give "ABC" with ends 2 and 3. The ends are 32-bit, so the texts together must stay below
    // 4 GiB.
    FTexts += text.toUtf8();
    FEnd.push_back(uint32_t(FTexts.size()));
    FLine.push_back(line);
    FCase.push_back(testCase ? 1 : 0);
    FCases += testCase ? 1 : 0;
}

QByteArrayView TSequenceLines::Utf8(qsizetype i) const
{
    // Text i begins where the one before it ends, and the first begins at 0. The view points into
    // FTexts: it holds only until the next Add, which may move the buffer, and i must be an index
    // that Add has made.
    const uint32_t from = i == 0 ? 0 : FEnd[size_t(i) - 1];
    return QByteArrayView(FTexts.constData() + from, FEnd[size_t(i)] - from);
}

// Decodes a copy, which stays valid whatever happens to the list afterwards.
QString TSequenceLines::Text(qsizetype i) const { return QString::fromUtf8(Utf8(i)); }

TRunInfo DescribeSequence(const QString& file, const QByteArray& bytes, const sequence::TProgram& program)
{
    // Start, ElapsedMs, RunId and Unit, which WriteJUnit reads, are not filled in here.
    TRunInfo run;
    run.SequenceFile = file;
    run.SequenceName = QFileInfo(file).completeBaseName();
    // Hashes the bytes of the file and not the parsed program, so a changed blank or comment gives
    // another hash.
    run.SequenceSha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    run.Steps = sequence::StepCount(program);
    // In the order the runner reports its lines: every step but repeats and on-lost settings.
    for (const sequence::TStep& s : program.Steps) {
        // A pause is added as a line but not as a test case: it takes up an index, which keeps the
        // worker's line numbers in step, yet gets no entry in the JUnit file.
        const sequence::TStepInfo& info = program.Info(s);
        if (info.Kind != sequence::TStepInfo::TKind::OnLost && info.Kind != sequence::TStepInfo::TKind::Repeat)
            run.Lines.Add(s.Line, info.Text, info.Kind != sequence::TStepInfo::TKind::Pause);
    }
    return run;
}

void TakeRecord(TModuleOutcome& m, const QStringList& f, qsizetype lines)
{
    // The first field tells the kind of record, and an unknown kind changes nothing. value() gives
    // an empty string for a field that is absent, so a short record yields zeros and empty texts.
    const QString kind = f.value(0);
    if (kind == QLatin1String("O")) {
        m.Started = true;
        m.Run = f.value(1).toLongLong();
    } else if (kind == QLatin1String("X")) {
        // Started is left alone. The same text later explains a worker that began its run and
        // ended early, in RunLine, SuiteOf and SummaryTable.
        m.StartError = f.value(1);
    } else if (kind == QLatin1String("U")) {
        m.RunId = f.value(1);
    } else if (kind == QLatin1String("I")) {
        m.ProgramId = f.value(1);
        m.Version = f.value(2);
        m.Stamp = f.value(3);
    } else if (kind == QLatin1String("P")) {
        // Until the worker's end record these are the counts: a worker that dies has its
        // steps so far.
        m.Step = m.Steps = f.value(1).toLongLong();
        // The step number replaces the former one while failures add up: records of 10 steps with
        // 1 failure and then 20 steps with 2 leave 20 steps and 3 failures.
        m.Failures += f.value(2).toLongLong();
    } else if (kind == QLatin1String("R")) {
        bool ok = false;
        // The index has to fall within the run's lines, since the reports look up counts and
        // failures by it. Anything else drops the whole record.
        const qsizetype i = f.value(1).toLongLong(&ok);
        if (!ok || i < 0 || i >= lines)
            return;
        TLineCounts l;
        // Negative counts become 0: the list stores them as unsigned numbers, where -1 would turn
        // into the largest value.
        l.Runs = std::max<qlonglong>(0, f.value(2).toLongLong());
        l.Failures = std::max<qlonglong>(0, f.value(3).toLongLong());
        l.TotalMs = f.value(4).toULongLong();
        m.Lines.Append(i, l);
        // Only a line that failed gets an entry, under the same index as its counts.
        if (l.Failures)
            m.LineFailures.insert(i, TLineFailure{f.value(6), f.value(5)});
    } else if (kind == QLatin1String("E")) {
        m.Ended = true;
        m.Steps = f.value(1).toLongLong();
        // Replaces the sum gathered from the progress records; adding to it would count failures
        // twice.
        m.Failures = f.value(2).toLongLong();
        m.Stopped = f.value(3) == QLatin1String("1");
        m.SlowestStep = f.value(4).toLongLong();
        m.SlowestMs = f.value(5).toUInt();
        m.SlowestText = f.value(6);
        m.ElapsedMs = f.value(7).toULongLong();
        m.FirstFailure = f.value(8);
        m.Verdict = f.value(9);
        m.Unplugged = f.value(10) == QLatin1String("1");
        // Counts as saved unless the field is exactly "0", so a record without it raises no
        // remark. Stopped and Unplugged work the other way and need a "1".
        m.LogSaved = f.value(11) != QLatin1String("0");
    }
}

// The end record is required: a worker that dies without a single failure has not passed.
bool RunPassed(const TModuleOutcome& m) { return m.Started && m.Ended && !m.Stopped && !m.Unplugged && m.Failures == 0; }

QString RunLine(const TModuleOutcome& m, int64_t steps, const QDateTime& at)
{
    // Starts as failed, so an outcome has to earn another word. This is also the longest verdict,
    // and its twelve letters set the width to which the verdict is padded below.
    QString verdict = QStringLiteral("NIEZALICZONY"), why;
    if (RunPassed(m)) {
        verdict = QStringLiteral("ZALICZONY");
    } else if (!m.Ended) {
        why = QStringLiteral("proces roboczy zakończył się przed końcem przebiegu");
        if (!m.StartError.isEmpty())
            why += QStringLiteral(": ") + m.StartError;
    } else if (m.Unplugged) {
        // Tested before the stop, so a run that is both unplugged and stopped is told as unplugged
        // and keeps the failed verdict. Both flags arrive with the end record, hence the test for
        // Ended ahead of them.
        why = QStringLiteral("moduł odłączony po %1 z %2 kroków").arg(m.Steps).arg(steps);
        if (m.Failures > 0)
            why += QStringLiteral("; ") + m.FirstFailure;
    } else if (m.Stopped) {
        verdict = QStringLiteral("PRZERWANY");
        why = QStringLiteral("przerwany po %1 z %2 kroków").arg(m.Steps).arg(steps);
    } else {
        why = m.FirstFailure;
    }
    QStringList identity;
    if (!m.ProgramId.isEmpty())
        identity << QStringLiteral("ID programu: ") + m.ProgramId << QStringLiteral("wersja: ") + m.Version
                 << QStringLiteral("data asm: ") + m.Stamp;
    // The converter's serial number is added even when the module never gave its own identity.
    const TComPort::TPortDataParts parts = TComPort::ParsePortData(m.PortData);
    if (parts.Typ == TComPort::tpUSB)
        identity << QStringLiteral("nr seryjny konwertera: ") + parts.Main;
    // A failure's text comes from the module and the file: joined, never substituted.
    QString line = at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss  ")) + m.Port + QStringLiteral(" #") +
                   QStringLiteral("%1").arg(m.Run, kRunDigits, 10, QLatin1Char('0')) + QStringLiteral("  ") +
                   QStringLiteral("%1").arg(verdict, -12);
    if (!identity.isEmpty())
        line += QStringLiteral("  ") + identity.join(QStringLiteral(", "));
    if (!why.isEmpty())
        line += QStringLiteral("  ") + why;
    // LogSaved is known only from the end record, so without one nothing is said about the log.
    if (m.Ended && !m.LogSaved)
        line += QStringLiteral("  (dziennik nie został zapisany)");
    return line;
}

QString RunsTable(const QList<TPortRuns>& ports)
{
    int portWidth = 6;
    for (const TPortRuns& p : ports)
        portWidth = std::max(portWidth, int(p.Port.size()));
    QString out = QStringLiteral("%1  %2  %3  %4\n")
                      .arg(QStringLiteral("Moduł"), -portWidth)
                      .arg(QStringLiteral("Przebiegi"))
                      .arg(QStringLiteral("Zaliczone"))
                      .arg(QStringLiteral("Niezaliczone"));
    for (const TPortRuns& p : ports) {
        // The widths 9, 9 and 12 are the lengths of the headings "Przebiegi", "Zaliczone" and
        // "Niezaliczone"; a changed heading needs its width changed here.
        QString row = QStringLiteral("%1  %2  %3  %4")
                          .arg(p.Port, -portWidth)
                          .arg(p.Runs, 9)
                          .arg(p.Passed, 9)
                          .arg(p.Failed, 12);
        if (!p.Note.isEmpty())
            row += QStringLiteral("  ") + p.Note;
        out += row + QLatin1Char('\n');
    }
    return out;
}

namespace {

// Seven bits a byte, the last byte without its top bit.
void putNumber(QByteArray& to, uint64_t v)
{
    // The lowest seven bits go first, and a set top bit means more follow. 300 is written as AC
    // 02: 0x2C with the top bit, then 300 >> 7 = 2. Zero still takes one byte.
    while (v >= 0x80) {
        to += char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    to += char(uint8_t(v));
}

uint64_t takeNumber(const QByteArray& from, qsizetype& at)
{
    uint64_t v = 0;
    // Undoes putNumber and leaves at behind the number: AC 02 gives 0x2C + (2 << 7) = 300. It
    // stops at the end of the buffer or after ten bytes, which is as many as 64 bits need, so the
    // shift stays below 64.
    for (int shift = 0; at < from.size() && shift < 64; shift += 7) {
        const uint8_t b = uint8_t(from[at++]);
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    return v;
}

} // namespace

void TLineCountsList::Append(qsizetype index, const TLineCounts& c)
{
    // Indexes must rise strictly: the distance stored below is unsigned and cannot point
    // backwards. A repeated index is dropped too, so the first record for a line stands.
    if (index <= FLast)
        return; // out of order: a record the run cannot have sent
    // Stores how many lines were skipped since the last entry: index 7 after index 4 is written as
    // 2, and neighbours as 0. Next reads the four numbers in this same order, so the two methods
    // must change together.
    putNumber(FBytes, uint64_t(index - FLast - 1));
    putNumber(FBytes, uint64_t(c.Runs));
    putNumber(FBytes, uint64_t(c.Failures));
    putNumber(FBytes, c.TotalMs);
    FLast = index;
}

bool TLineCountsList::TReader::Next()
{
    if (FAt >= FList.FBytes.size())
        return false;
    // Adds back the one that Append took off: from index 4, a stored 2 leads to 7.
    FIndex += qsizetype(takeNumber(FList.FBytes, FAt)) + 1;
    FCounts.Runs = int64_t(takeNumber(FList.FBytes, FAt));
    FCounts.Failures = int64_t(takeNumber(FList.FBytes, FAt));
    FCounts.TotalMs = takeNumber(FList.FBytes, FAt);
    return true;
}

TLineCounts TLineCountsList::TReader::At(qsizetype index)
{
    // Moves forwards only, so callers must ask in ascending order. With entries for 2 and 5, At(3)
    // reads on to 5 and returns zeros; At(5) then finds the entry already loaded. Zeros mean no
    // runs, which the reports show as skipped.
    while (FIndex < index && Next()) {
    }
    return FIndex == index ? FCounts : TLineCounts{};
}

QStringList PortNames(const QStringList& portData)
{
    QStringList names;
    QSet<QString> taken; // as a file name on a system that ignores case sees them
    // The same replacement as in PortFilePath, plus lower case. Two names with one key would end
    // up writing to the same file.
    const auto fileKey = [](QString name) {
        for (QChar& c : name)
            if (!c.isLetterOrNumber())
                c = QLatin1Char('_');
        return name.toLower();
    };
    for (const QString& data : portData) {
        const TComPort::TPortDataParts parts = TComPort::ParsePortData(data);
        QString name;
        if (parts.Typ == TComPort::tpUSB) {
            name = QStringLiteral("USB-");
            // Keeps letters, digits, '-' and '_' of the serial number: "AB 12" gives "USB-AB_12".
            for (const QChar c : parts.Main)
                name += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ? c : QLatin1Char('_');
        } else {
            name = TComPort::ComStringOf(data);
        }
        QString unique = name;
        // The first port keeps its plain name and the next with the same key gets "-2". Each
        // candidate is checked as well, because "COM5-2" may itself be taken already.
        for (int n = 2; taken.contains(fileKey(unique)); ++n)
            unique = QStringLiteral("%1-%2").arg(name).arg(n);
        taken.insert(fileKey(unique));
        names << unique;
    }
    return names;
}

namespace {

// 1500 gives "1.500". QString::number writes a dot whatever the locale, as the report's readers
// expect.
QString Seconds(uint64_t ms) { return QString::number(double(ms) / 1000.0, 'f', 3); }

// What XML 1.0 cannot carry at all, not even as a character reference, shown as an escape:
// texts come from outside (module replies, device names, the system's error texts) and a
// report must still be written.
QString XmlSafe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            // A bell character, 0x07, becomes the four characters "\x07". Tab, line feed and
            // carriage return are allowed in XML and pass through.
            out += QString::asprintf("\\x%02X", uint(c));
        } else if (QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            out += QString::asprintf("\\u%04X", uint(c));
        } else {
            out += text[i];
        }
    }
    return out;
}

// A thin layer over QXmlStreamWriter that sends attribute values and element texts from outside
// through XmlSafe; element names go as given. Attributes must follow Start directly, before any
// text or child element, and each Start needs its End. The device is borrowed and must outlive the
// writer.
class TJUnitWriter {
public:
    explicit TJUnitWriter(QIODevice* to)
        : x(to)
    {
        x.setAutoFormatting(true);
    }
    void Start(const QString& name) { x.writeStartElement(name); }
    void End() { x.writeEndElement(); }
    void Attr(const QString& name, const QString& value) { x.writeAttribute(name, XmlSafe(value)); }
    void Attr(const QString& name, int64_t value) { x.writeAttribute(name, QString::number(value)); }
    // Element text; a carriage return goes as a reference, which a reader keeps (a raw one it
    // would turn into a line feed).
    void Text(const QString& text)
    {
        // "a\rb" is written as "a", the reference and "b". Empty parts write nothing, so a
        // carriage return at either end or two in a row still give just their references.
        const QStringList parts = XmlSafe(text).split(QLatin1Char('\r'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                x.writeEntityReference(QStringLiteral("#13"));
            if (!parts[i].isEmpty())
                x.writeCharacters(parts[i]);
        }
    }
    void Property(const QString& name, const QString& value)
    {
        // An empty value leaves the property out, which lets the caller pass every field without
        // testing it first.
        if (value.isEmpty())
            return;
        Start(QStringLiteral("property"));
        Attr(QStringLiteral("name"), name);
        Attr(QStringLiteral("value"), value);
        End();
    }
    // An error, failure or skipped element with its message, and its text inside.
    void Outcome(const QString& element, const QString& type, const QString& message, const QString& text)
    {
        // Both attributes have to come before the text, which closes the start tag. A skipped
        // element passes an empty type and gets no such attribute.
        Start(element);
        if (!type.isEmpty())
            Attr(QStringLiteral("type"), type);
        Attr(QStringLiteral("message"), message);
        Text(text);
        End();
    }
    QXmlStreamWriter x;
};

// One suite's test cases, counted before they are written, so its header agrees with them.
struct TSuite {
    int64_t Tests = 0, Failures = 0, Errors = 0, Skipped = 0;
    QString RunError; // the error of the run as a whole, with its case name
    // A non-empty RunErrorCase is the sign that the run has an error, because RunError may be
    // empty when a worker left no text.
    QString RunErrorCase, RunErrorType;
};

// Must make the same choices as the writing loop in WriteJUnit, or the header's numbers will not
// match the cases below it. A run lost after one good and one failed case, with a third never
// reached, gives Tests 4, Errors 1, Failures 1 and Skipped 1: the run's error is a case of its
// own.
TSuite SuiteOf(const TRunInfo& run, const TModuleOutcome& m)
{
    TSuite s;
    if (!m.Started) {
        s.RunErrorCase = QStringLiteral("otwarcie portu");
        s.RunErrorType = QStringLiteral("start");
        s.RunError = m.StartError;
    } else if (!m.Ended) {
        s.RunErrorCase = QStringLiteral("przebieg");
        s.RunErrorType = QStringLiteral("worker");
        s.RunError = m.StartError;
    } else if (m.Unplugged) {
        s.RunErrorCase = QStringLiteral("przebieg");
        s.RunErrorType = QStringLiteral("lost-module");
        s.RunError = QStringLiteral("moduł odłączony po %1 z %2 kroków").arg(m.Steps).arg(run.Steps);
    } else if (m.Stopped) {
        s.RunErrorCase = QStringLiteral("przebieg");
        s.RunErrorType = QStringLiteral("stopped");
        s.RunError = QStringLiteral("przebieg przerwany po %1 z %2 kroków").arg(m.Steps).arg(run.Steps);
    }
    if (!s.RunErrorCase.isEmpty())
        s.Errors = s.Tests = 1;
    // A port that never started has just the error case, and the lines of the sequence are not
    // counted as skipped.
    if (!m.Started)
        return s;
    TLineCountsList::TReader counts(m.Lines);
    for (qsizetype i = 0; i < run.Lines.Size(); ++i) {
        if (!run.Lines.IsCase(i))
            continue;
        ++s.Tests;
        const TLineCounts c = counts.At(i);
        // Checked before the failures: no runs also covers a line for which no counts arrived.
        if (c.Runs == 0)
            ++s.Skipped;
        else if (c.Failures)
            ++s.Failures;
    }
    return s;
}

} // namespace

bool WriteJUnit(const QString& path, const TRunInfo& run, const QList<TModuleOutcome>& modules, QString& error,
               TReportFile::TMode mode)
{
    TReportFile file(path, mode);
    if (!file.Open(error))
        return false;
    // The totals are attributes of the outermost element, which is written first, so every suite
    // has to be counted before any output.
    QList<TSuite> suites;
    TSuite all;
    for (const TModuleOutcome& m : modules) {
        suites << SuiteOf(run, m);
        all.Tests += suites.last().Tests;
        all.Failures += suites.last().Failures;
        all.Errors += suites.last().Errors;
        all.Skipped += suites.last().Skipped;
    }
    // A case is named by its text, so that a line put in above it keeps its history; the
    // same text again is numbered.
    std::vector<uint32_t> repeatOf(size_t(run.Lines.Size()));
    {
        // The keys are views into the bytes of run.Lines, which stays unchanged for as long as the
        // map lives. A new key starts at 0, so the first occurrence of a text gets 1 and the next
        // 2.
        QHash<QByteArrayView, uint32_t> seen;
        for (qsizetype i = 0; i < run.Lines.Size(); ++i)
            if (run.Lines.IsCase(i))
                repeatOf[size_t(i)] = ++seen[run.Lines.Utf8(i)];
    }
    // The first occurrence keeps its bare text and the second becomes "text (2)". Call it only for
    // case lines, as the others have no number.
    const auto caseName = [&](qsizetype i) {
        const QString text = run.Lines.Text(i);
        return repeatOf[size_t(i)] == 1 ? text : QStringLiteral("%1 (%2)").arg(text).arg(repeatOf[size_t(i)]);
    };
    const QString host = QSysInfo::machineHostName();
    // The first 19 characters are yyyy-MM-ddTHH:mm:ss, which cuts off a trailing Z or zone offset.
    const QString timestamp = run.Start.toString(Qt::ISODate).left(19);
    QString sequenceName = run.SequenceName;
    sequenceName.replace(QLatin1Char('.'), QLatin1Char('_')); // a dot would make it a package level

    TJUnitWriter w(&file.Device());
    w.x.writeStartDocument();
    w.Start(QStringLiteral("testsuites"));
    w.Attr(QStringLiteral("name"), QStringLiteral("sdt_sequence"));
    w.Attr(QStringLiteral("tests"), all.Tests);
    w.Attr(QStringLiteral("failures"), all.Failures);
    w.Attr(QStringLiteral("errors"), all.Errors);
    w.Attr(QStringLiteral("skipped"), all.Skipped);
    w.Attr(QStringLiteral("time"), Seconds(run.ElapsedMs));
    for (qsizetype k = 0; k < modules.size(); ++k) {
        const TModuleOutcome& m = modules[k];
        // Suites were appended in the order of the modules, so one index serves both lists.
        const TSuite& s = suites[k];
        const QString suiteName = sequenceName + QLatin1Char('.') + m.Port;
        w.Start(QStringLiteral("testsuite"));
        w.Attr(QStringLiteral("name"), suiteName);
        w.Attr(QStringLiteral("tests"), s.Tests);
        w.Attr(QStringLiteral("failures"), s.Failures);
        w.Attr(QStringLiteral("errors"), s.Errors);
        w.Attr(QStringLiteral("skipped"), s.Skipped);
        w.Attr(QStringLiteral("time"), Seconds(m.ElapsedMs));
        w.Attr(QStringLiteral("timestamp"), timestamp);
        w.Attr(QStringLiteral("hostname"), host);
        w.Start(QStringLiteral("properties"));
        // The module's own run ID comes first; the one of the whole run stands in when the port
        // never received its own.
        w.Property(QStringLiteral("run_id"), m.RunId.isEmpty() ? run.RunId : m.RunId);
        w.Property(QStringLiteral("sequence"), run.SequenceName);
        w.Property(QStringLiteral("sequence_sha256"), run.SequenceSha256);
        w.Property(QStringLiteral("port"), m.PortData);
        w.Property(QStringLiteral("run"), m.Run > 0 ? QString::number(m.Run) : QString());
        w.Property(QStringLiteral("program_id"), m.ProgramId);
        w.Property(QStringLiteral("version"), m.Version);
        w.Property(QStringLiteral("stamp"), m.Stamp);
        w.Property(QStringLiteral("unit"), run.Unit);
        w.End();
        // Leaves the element open: the caller adds further attributes and the outcome, then calls
        // End.
        const auto startCase = [&](const QString& name) {
            w.Start(QStringLiteral("testcase"));
            w.Attr(QStringLiteral("classname"), suiteName);
            w.Attr(QStringLiteral("name"), name);
        };
        if (s.Errors) {
            startCase(s.RunErrorCase);
            w.Attr(QStringLiteral("file"), run.SequenceFile);
            w.Attr(QStringLiteral("time"), Seconds(m.ElapsedMs));
            // The message carries the error alone; the text inside adds the verdict on a second
            // line when there is one.
            w.Outcome(QStringLiteral("error"), s.RunErrorType, s.RunError,
                      m.Verdict.isEmpty() ? s.RunError : s.RunError + QLatin1Char('\n') + m.Verdict);
            w.End();
        }
        // A fresh reader, since the one in SuiteOf has already run to its end and cannot go back.
        TLineCountsList::TReader reader(m.Lines);
        for (qsizetype i = 0; m.Started && i < run.Lines.Size(); ++i) {
            if (!run.Lines.IsCase(i))
                continue;
            const TLineCounts counts = reader.At(i);
            startCase(caseName(i));
            w.Attr(QStringLiteral("file"), run.SequenceFile);
            w.Attr(QStringLiteral("line"), run.Lines.Line(i));
            w.Attr(QStringLiteral("time"), Seconds(counts.TotalMs));
            // No line has counts: the worker went before it sent any. This is tested first, so
            // that the reason given is the missing results and not a step left out. SuiteOf counts
            // these cases as skipped as well.
            if (m.Lines.Empty()) {
                const QString why = QStringLiteral("brak wyniku: proces roboczy zakończył się przed zgłoszeniem wyników kroków");
                w.Outcome(QStringLiteral("skipped"), QString(), why, why);
            } else if (counts.Runs == 0) {
                const QString why = m.Unplugged ? QStringLiteral("moduł odłączony przed tym krokiem")
                                    : m.Stopped ? QStringLiteral("przebieg przerwany przed tym krokiem")
                                                : QStringLiteral("krok nie został wykonany");
                w.Outcome(QStringLiteral("skipped"), QString(), why, why);
            } else if (counts.Failures) {
                // A line without a stored failure yields empty texts, and its type is then given
                // as "value".
                const TLineFailure f = m.LineFailures.value(i);
                w.Outcome(QStringLiteral("failure"), f.Type.isEmpty() ? QStringLiteral("value") : f.Type, f.Text,
                          QStringLiteral("nieudane %1 z %2 wykonań; pierwsze: %3").arg(counts.Failures).arg(counts.Runs).arg(f.Text));
            }
            w.End();
        }
        if (!m.Verdict.isEmpty()) {
            w.Start(QStringLiteral("system-out"));
            w.Text(m.Verdict);
            w.End();
        }
        w.End();
    }
    w.End();
    w.x.writeEndDocument();
    // Checked once, after the whole document: the writer remembers an earlier failure. Returning
    // here skips Commit.
    if (w.x.hasError()) {
        // The writer tells only that it failed: a device error has its own text.
        error = cli::PolishSystemError(file.Device().errorString());
        // "Unknown error" is what a QIODevice answers when no error text was set, so it is
        // replaced by a plain message.
        if (error.isEmpty() || error == QLatin1String("Unknown error"))
            error = QStringLiteral("zapis XML nie powiódł się");
        return false;
    }
    return file.Commit(error);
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
        // Without a start there is no slowest step, and the column holds the reason instead.
        if (!m.Started)
            slowest = QStringLiteral("nie uruchomiono: ") + m.StartError;
        else if (m.SlowestStep > 0)
            slowest = QStringLiteral("#%1 %2 ms  %3").arg(m.SlowestStep).arg(m.SlowestMs).arg(m.SlowestText);
        // SlowestStep comes only with the end record, so for a worker that ended early this note
        // stands alone in the column.
        if (m.Started && !m.Ended)
            slowest += QStringLiteral("  (proces roboczy zakończył się przed czasem: %1)").arg(m.StartError);
        else if (m.Stopped)
            slowest += QStringLiteral("  (przerwano)");
        // The text of the slowest step goes in last: no further arg() follows, so a "%1" inside it
        // stays as it is.
        out += QStringLiteral("%1  %2  %3  %4\n")
                   .arg(m.Port, -portWidth)
                   .arg(m.Steps, 7)
                   .arg(m.Failures, 8)
                   .arg(slowest);
    }
    return out;
}

} // namespace tool
