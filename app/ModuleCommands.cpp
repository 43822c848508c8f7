#include "ModuleCommands.h"

#include "platform/CodePage.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>

namespace {

constexpr uint8_t kStart = 0x5A;
constexpr int kHeader = 4;

// Reads four bytes, lowest first: 00 02 00 00 gives 512. Each byte is widened before the shift, so
// a top byte of 0x80 or more does not run into the sign bit of an int. The caller makes sure that
// four bytes are there.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Value 0 to 15 of one ASCII hexadecimal digit in either case, or -1 for any other character,
// digits of other scripts included.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

const QString kInvalidReply = QStringLiteral("Nieprawidłowa odpowiedź!!!");

using K = TValueDef::TKind;
using A = TCommandDef::TArgs;

} // namespace

const QList<TCommandDef>& CommandDefs()
{
    // Indexed by TCommand: the rows stand in its order.
    static const QList<TCommandDef> defs = {
        {TCommand::GetProgVer, "GetProgVer", 0x01, A::None, nullptr, 10, false,
         {{"program_id", K::Number}, {"version", K::Number}, {"stamp", K::Text}}, {}},
        {TCommand::DiskFree, "DiskFree", 0x02, A::None, nullptr, 7, false, {{"free", K::Number}}, {}},
        {TCommand::Format, "Format", 0x03, A::None, nullptr, 2, true, {}, {}},
        {TCommand::GetStatus, "GetStatus", 0x04, A::None, nullptr, 3, false,
         {{"card", K::Number}, {"card_text", K::Text}, {"file_open", K::Number}, {"file_readonly", K::Number},
          {"file_text", K::Text}},
         {}},
        {TCommand::SetLed_R, "SetLed_R", 0x05, A::Text, "LED pattern", 2, false, {}, {}},
        {TCommand::SetLed_G, "SetLed_G", 0x06, A::Text, "LED pattern", 2, false, {}, {}},
        {TCommand::SPI, "SPI", 0x07, A::Choice, nullptr, 3, false, {{"spi", K::Number}, {"spi_text", K::Text}},
         {{"start", 0xF1, "uruchom"}, {"stop", 0xF0, "zatrzynaj"}, {"status", 0x00, "sprawdź status"}}},
        {TCommand::FileOpen, "FileOpen", 0x10, A::TextAndChoice, "file name", 2, false, {},
         {{"read", 0x10, "read"}, {"write", 0x11, "write"}, {"append", 0x12, "append"}}},
        {TCommand::FileClose, "FileClose", 0x13, A::None, nullptr, 2, false, {}, {}},
        {TCommand::FileWrite, "FileWrite", 0x14, A::Text, "data", 2, false, {}, {}},
        {TCommand::FileRead, "FileRead", 0x16, A::None, nullptr, 6 + TModuleCommands::kReadCount, false,
         {{"count", K::Number}, {"data", K::Bytes}}, {}},
        {TCommand::FileSize, "FileSize", 0x17, A::None, nullptr, 6, false, {{"size", K::Number}}, {}},
        {TCommand::EE_GetSize, "EE_GetSize", 0x30, A::None, nullptr, 4, false, {{"eeprom_size", K::Number}}, {}},
        {TCommand::EE_Read, "EE_Read", 0x32, A::None, nullptr, 2 + TModuleCommands::kEeReadCount, false,
         {{"data", K::Bytes}}, {}},
        {TCommand::EE_Write, "EE_Write", 0x31, A::Text, "data", 2, false, {}, {}},
        {TCommand::TestSpeed, "TestSpeed", 0xFF, A::None, nullptr, 10, true,
         {{"write_ms", K::Number}, {"read_ms", K::Number}, {"write_mbps", K::Number}, {"read_mbps", K::Number}},
         {}},
    };
    return defs;
}

const TCommandDef& CommandDef(TCommand id) { return CommandDefs()[int(id)]; }

const TCommandDef* FindCommandDef(const QString& name)
{
    for (const TCommandDef& c : CommandDefs())
        if (name == QLatin1String(c.Name))
            return &c;
    return nullptr;
}

const TCommandChoice* TCommandDef::Choice(const QString& word) const
{
    for (const TCommandChoice& c : Choices)
        if (word == QLatin1String(c.Word))
            return &c;
    return nullptr;
}

const TValueDef* TCommandDef::Value(const QString& name) const
{
    for (const TValueDef& v : Values)
        if (name == QLatin1String(v.Name))
            return &v;
    return nullptr;
}

uint32_t TCommandDef::LimitMs() const { return LongLimit ? TModuleLink::kLongLimitMs : TModuleLink::kLimitMs; }

bool TCommandResult::Has(const QString& name) const
{
    return std::any_of(Values.begin(), Values.end(), [&](const TCommandValue& v) { return v.Name == name; });
}

QVariant TCommandResult::Value(const QString& name) const
{
    for (const TCommandValue& v : Values)
        if (v.Name == name)
            return v.Value;
    return {};
}

void TCommandResult::Set(const QString& name, const QVariant& value)
{
    for (TCommandValue& v : Values)
        if (v.Name == name) {
            v.Value = value;
            return;
        }
    Values.push_back({name, value});
}

const QString TModuleCommands::kDefaultNazwaPliku = QStringLiteral("test.txt");
const QString TModuleCommands::kDefaultDane = QStringLiteral("ABCD123");
const QString TModuleCommands::kDefaultEE_Dane = QStringLiteral("ABCD123");
// Twenty digits make ten bytes: 0x10 followed by nine zero bytes.
const QString TModuleCommands::kDefaultLedyBuf = QStringLiteral("10000000000000000000");

TModuleCommands::TModuleCommands(TComPort& port, LogSink log, QWidget* owner, Inputs inputs)
    : TModuleLink(port, std::move(log), owner)
    , FInputs(std::move(inputs))
{
}

// The source is called each time a command runs, so the text is the current one. The fallback
// stands in only for an unset source; an empty string from a set source is used as it is.
QString TModuleCommands::Input(const std::function<QString()>& source, const QString& fallback) const
{
    return source ? source() : fallback;
}

// The length counts the payload alone, low byte first: 300 is stored as 2C 01. Transaction needs
// the total instead, so callers add the four header bytes.
void TModuleCommands::PutHeader(uint8_t code, int dataLength)
{
    FBuf[0] = kStart;
    FBuf[1] = code;
    FBuf[2] = uint8_t(dataLength & 0xFF);
    FBuf[3] = uint8_t((dataLength >> 8) & 0xFF);
}

void TModuleCommands::Begin(const TCommandResult& r)
{
    for (const QString& line : HeadLines(r))
        AddLog(line);
}

void TModuleCommands::Exchange(TCommandResult& r, int countToSend, const TCommandDef& def)
{
    r.ReplyLength = def.ReplyLength;
    r.Sent = QByteArray(reinterpret_cast<const char*>(FBuf.data()), std::clamp(countToSend, 0, kBufSize));
    const TOutcome done = Transaction(countToSend, def.ReplyLength, def.LongLimit);
    const int received = done.Received;
    r.RoundTripMs = done.RoundTripMs;
    r.PortClosed = done.PortClosed;
    r.Sent.truncate(done.Sent);
    r.Received = QByteArray(reinterpret_cast<const char*>(FBuf.data()), std::clamp(received, 0, kBufSize));
    if (received >= 2)
        r.Status = FBuf[1];
}

TCommandResult TModuleCommands::Finish(TCommandResult& r)
{
    for (const QString& line : OutcomeLines(r))
        AddLog(line);
    return std::move(r);
}

bool TModuleCommands::SendText(TCommandResult& r, uint8_t code, const QByteArray& prefix, const QByteArray& text,
                               const TCommandDef& def)
{
    // The frame must fit the buffer, which also keeps the length field below 65536.
    const int room = kBufSize - kHeader - int(prefix.size());
    if (text.size() > room) {
        r.Refused = QStringLiteral("Tekst za długi: %1 bajtów, w ramce mieści się najwyżej %2. Nic nie wysłano.")
                        .arg(text.size())
                        .arg(room);
        return false;
    }
    const int dataLength = int(prefix.size() + text.size());
    PutHeader(code, dataLength);
    std::copy(prefix.begin(), prefix.end(), FBuf.begin() + kHeader);
    std::copy(text.begin(), text.end(), FBuf.begin() + kHeader + prefix.size());
    Exchange(r, kHeader + dataLength, def);
    return true;
}

TCommandResult TModuleCommands::GetProgVer()
{
    const TCommandDef& def = CommandDef(TCommand::GetProgVer);
    TCommandResult r(QLatin1String(def.Name));
    Begin(r);
    PutHeader(def.Code, 0);
    Exchange(r, 4, def);
    if (r.Received.size() == r.ReplyLength) {
        r.Complete = true;
        r.Set(QStringLiteral("program_id"), int(FBuf[2]));
        r.Set(QStringLiteral("version"), int(FBuf[3]));
        r.Set(QStringLiteral("stamp"), FormatStamp(FBuf[4] + 2000, FBuf[5], FBuf[6], FBuf[7], FBuf[8], FBuf[9]));
    }
    return Finish(r);
}

TCommandResult TModuleCommands::DiskFree()
{
    const TCommandDef& def = CommandDef(TCommand::DiskFree);
    TCommandResult r(QLatin1String(def.Name));
    Begin(r);
    PutHeader(def.Code, 0);
    Exchange(r, 4, def);
    if (r.Received.size() == r.ReplyLength) {
        r.Complete = true;
        uint64_t free = 0;
        for (int i = 4; i >= 0; --i)
            free = (free << 8) | FBuf[2 + i];
        r.Set(QStringLiteral("free"), qulonglong(free));
    }
    return Finish(r);
}

TCommandResult TModuleCommands::Format()
{
    const TCommandDef& def = CommandDef(TCommand::Format);
    TCommandResult r(QLatin1String(def.Name));
    Begin(r);
    static constexpr char kWord[] = "FORMAT";
    PutHeader(def.Code, 6);
    std::copy(kWord, kWord + 6, FBuf.begin() + kHeader);
    Exchange(r, 10, def);
    r.Complete = r.Received.size() == r.ReplyLength;
    return Finish(r);
}

QString TModuleCommands::CardStateText(int state)
{
    switch (state) {
    case 0: return QStringLiteral("brak karty");
    case 1: return QStringLiteral("karta wsunięta i zainicjalizowana");
    case 2: return QStringLiteral("jest karta ale ma nieobsługiwany format");
    case 3: return QStringLiteral("karta wsunięta i zainicjalizowana, ale tylko do odczytu");
    default: return {};
    }
}

QString TModuleCommands::FileStateText(uint8_t s)
{
    if (!(s & 0x80))
        return QStringLiteral("zamknięty");
    return (s & 0x40) ? QStringLiteral("otwarty, tylko do odczytu") : QStringLiteral("otwarty");
}

QString TModuleCommands::SpiStateText(int state)
{
    switch (state) {
    case 0xF0: return QStringLiteral("SPI nie działa");
    case 0xF1: return QStringLiteral("SPI działa");
    default: return QStringLiteral("jakaś nieznana odpowiedź (\?\?\?)");
    }
}

TCommandResult TModuleCommands::GetStatus()
{
    const TCommandDef& def = CommandDef(TCommand::GetStatus);
    TCommandResult r(QLatin1String(def.Name));
    Begin(r);
    PutHeader(def.Code, 0);
    Exchange(r, 4, def);
    if (r.Received.size() == r.ReplyLength) {
        r.Complete = true;
        const uint8_t s = FBuf[2];
        r.Set(QStringLiteral("card"), int(s & 0x0F));
        r.Set(QStringLiteral("card_text"), CardStateText(s & 0x0F));
        r.Set(QStringLiteral("file_open"), int(s >> 7 & 1));
        r.Set(QStringLiteral("file_readonly"), int(s >> 6 & 1));
        r.Set(QStringLiteral("file_text"), FileStateText(s));
    }
    return Finish(r);
}

// Two characters give one byte. Any other length is cut or padded with '0' to 20 characters and
// gives ten, so "1" becomes 0x10 and nine zero bytes, and an empty text becomes ten zero bytes.
QByteArray TModuleCommands::LedPattern(const QString& source, int* badAt)
{
    // The length is judged after the trip through the ANSI code page, not on the source text.
    QString text = platform::FromAnsi(platform::ToAnsi(source));
    if (text.size() != 2) {
        if (text.size() > 20)
            text.truncate(20);
        while (text.size() < 20)
            text += QLatin1Char('0');
    }
    const int count = int(text.size() / 2);
    // From the first pair holding a character that is no hexadecimal digit on, the
    // bytes are sent as zero: the module then simply keeps that part of the LED dark.
    QByteArray bytes(count, '\0');
    if (badAt)
        *badAt = -1;
    for (int i = 0; i < count; ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // The index points at the exact character, the high digit being tested first. For
            // "12G4" it is 2, and the bytes are 0x12 followed by zeros.
            if (badAt)
                *badAt = 2 * i + (hi < 0 ? 0 : 1);
            break;
        }
        bytes[i] = char(hi << 4 | lo);
    }
    return bytes;
}

TCommandResult TModuleCommands::SetLed(bool red) { return SetLed(red, Input(FInputs.LedyBuf, kDefaultLedyBuf)); }

TCommandResult TModuleCommands::SetLed(bool red, const QString& patternText)
{
    int badAt = -1;
    const QByteArray pattern = LedPattern(patternText, &badAt);
    const TCommandDef& def = CommandDef(red ? TCommand::SetLed_R : TCommand::SetLed_G);
    TCommandResult r(QLatin1String(def.Name));
    if (badAt >= 0)
        r.Notes << QStringLiteral("Uwaga: znak nr %1 wzoru nie jest cyfrą szesnastkową; bajty od %2. wysłano jako 0x00.")
                       .arg(badAt + 1)
                       .arg(badAt / 2 + 1);
    r.Set(QStringLiteral("pattern"), pattern);
    Begin(r);
    PutHeader(def.Code, int(pattern.size()));
    std::copy(pattern.begin(), pattern.end(), FBuf.begin() + kHeader);
    Exchange(r, kHeader + int(pattern.size()), def);
    r.Complete = r.Received.size() == r.ReplyLength;
    return Finish(r);
}

TCommandResult TModuleCommands::SPI(uint8_t action, const QString& actionName)
{
    const TCommandDef& def = CommandDef(TCommand::SPI);
    TCommandResult r(QLatin1String(def.Name), {{QString(), actionName}});
    Begin(r);
    PutHeader(def.Code, 1);
    FBuf[4] = action;
    Exchange(r, 5, def);
    if (r.Received.size() == r.ReplyLength) {
        r.Complete = true;
        r.Set(QStringLiteral("spi"), int(FBuf[2]));
        r.Set(QStringLiteral("spi_text"), SpiStateText(FBuf[2]));
    }
    return Finish(r);
}

TCommandResult TModuleCommands::FileOpen(uint8_t modeCode, const QString& modeName)
{
    return FileOpen(modeCode, modeName, Input(FInputs.NazwaPliku, kDefaultNazwaPliku));
}

TCommandResult TModuleCommands::FileOpen(uint8_t modeCode, const QString& modeName, const QString& fileName)
{
    const QByteArray name = platform::ToAnsi(fileName);
    const TCommandDef& def = CommandDef(TCommand::FileOpen);
    TCommandResult r{QLatin1String(def.Name),
                     {{QStringLiteral("plik"), platform::FromAnsi(name)}, {QStringLiteral("tryb"), modeName}}};
    Begin(r);
    if (SendText(r, modeCode, {}, name, def))
        r.Complete = r.Received.size() == r.ReplyLength;
    return Finish(r);
}

TCommandResult TModuleCommands::FileClose()
{
    const TCommandDef& def = CommandDef(TCommand::FileClose);
    TCommandResult r(QLatin1String(def.Name));
    Begin(r);
    PutHeader(def.Code, 0);
    Exchange(r, 4, def);
    r.Complete = r.Received.size() == r.ReplyLength;
    return Finish(r);
}

TCommandResult TModuleCommands::FileWrite() { return FileWrite(Input(FInputs.Dane, kDefaultDane)); }

TCommandResult TModuleCommands::FileWrite(const QString& text)
{
    const QByteArray data = platform::ToAnsi(text);
    const TCommandDef& def = CommandDef(TCommand::FileWrite);
    TCommandResult r(QLatin1String(def.Name), {{QStringLiteral("dane"), platform::FromAnsi(data)}});
    r.Set(QStringLiteral("written"), data);
    Begin(r);
    if (SendText(r, def.Code, {}, data, def))
        r.Complete = r.Received.size() == r.ReplyLength;
    return Finish(r);
}

TCommandResult TModuleCommands::FileRead()
{
    const TCommandDef& def = CommandDef(TCommand::FileRead);
    TCommandResult r(QLatin1String(def.Name), {{QStringLiteral("ile"), QString::number(kReadCount)}});
    Begin(r);
    PutHeader(def.Code, 4);
    FBuf[4] = kReadCount;
    FBuf[5] = FBuf[6] = FBuf[7] = 0;
    Exchange(r, 8, def);
    const int n = int(r.Received.size());
    if (n >= 6) {
        r.Complete = true;
        const uint32_t count = le32(&FBuf[2]);
        r.Set(QStringLiteral("count"), uint(count));
        // Only the bytes that actually arrived are file data; whatever else the buffer
        // holds is left over from the request or an earlier reply.
        const int shown = int(std::min<uint64_t>({count, uint64_t(kBufSize - 6), uint64_t(n - 6)}));
        r.Set(QStringLiteral("data"), QByteArray(reinterpret_cast<const char*>(&FBuf[6]), shown));
    }
    return Finish(r);
}

TCommandResult TModuleCommands::FileSize()
{
    const TCommandDef& def = CommandDef(TCommand::FileSize);
    TCommandResult r(QLatin1String(def.Name));
    Begin(r);
    PutHeader(def.Code, 0);
    Exchange(r, 4, def);
    if (r.Received.size() > 5) {
        r.Complete = true;
        r.Set(QStringLiteral("size"), uint(le32(&FBuf[2])));
    }
    return Finish(r);
}

TCommandResult TModuleCommands::EE_GetSize()
{
    const TCommandDef& def = CommandDef(TCommand::EE_GetSize);
    TCommandResult r(QLatin1String(def.Name));
    Begin(r);
    PutHeader(def.Code, 0);
    Exchange(r, 4, def);
    if (r.Received.size() == r.ReplyLength) {
        r.Complete = true;
        r.Set(QStringLiteral("eeprom_size"), int(FBuf[2] | FBuf[3] << 8));
    }
    return Finish(r);
}

TCommandResult TModuleCommands::EE_Read()
{
    const TCommandDef& def = CommandDef(TCommand::EE_Read);
    TCommandResult r(QLatin1String(def.Name), {{QStringLiteral("ile"), QString::number(kEeReadCount)}});
    Begin(r);
    PutHeader(def.Code, 4);
    FBuf[4] = FBuf[5] = 0;
    FBuf[6] = kEeReadCount;
    FBuf[7] = 0;
    Exchange(r, 8, def);
    if (r.Received.size() >= 2 + kEeReadCount) {
        r.Complete = true;
        r.Set(QStringLiteral("data"), QByteArray(reinterpret_cast<const char*>(&FBuf[2]), kEeReadCount));
    }
    return Finish(r);
}

TCommandResult TModuleCommands::EE_Write() { return EE_Write(Input(FInputs.EE_Dane, kDefaultEE_Dane)); }

TCommandResult TModuleCommands::EE_Write(const QString& text)
{
    const QByteArray data = platform::ToAnsi(text);
    const TCommandDef& def = CommandDef(TCommand::EE_Write);
    TCommandResult r(QLatin1String(def.Name), {{QStringLiteral("dane"), platform::FromAnsi(data)}});
    r.Set(QStringLiteral("written"), data);
    Begin(r);
    if (SendText(r, def.Code, QByteArray(2, '\0'), data, def))
        r.Complete = r.Received.size() == r.ReplyLength;
    return Finish(r);
}

TCommandResult TModuleCommands::TestSpeed()
{
    const TCommandDef& def = CommandDef(TCommand::TestSpeed);
    TCommandResult r(QLatin1String(def.Name));
    r.Notes << QStringLiteral("Zapis/odczyt pliku %1MB.").arg(kSpeedTestMB);
    Begin(r);
    PutHeader(def.Code, 0);
    Exchange(r, 4, def);
    if (r.Received.size() == r.ReplyLength) {
        r.Complete = true;
        const auto speed = [&](const QString& name, uint32_t ms) {
            r.Set(name + QStringLiteral("_ms"), uint(ms));
            const double seconds = ms / 1000.0;
            if (seconds > 0)
                r.Set(name + QStringLiteral("_mbps"), kSpeedTestMB / seconds);
        };
        speed(QStringLiteral("write"), le32(&FBuf[2]));
        speed(QStringLiteral("read"), le32(&FBuf[6]));
    }
    return Finish(r);
}

TCommandResult TModuleCommands::Run(TCommand id, const TCommandChoice* choice, const QString* text)
{
    // Every command of the description has its row here; a command without one would not build.
    switch (id) {
    case TCommand::GetProgVer: return GetProgVer();
    case TCommand::DiskFree: return DiskFree();
    case TCommand::Format: return Format();
    case TCommand::GetStatus: return GetStatus();
    case TCommand::SetLed_R: return text ? SetLed(true, *text) : SetLed(true);
    case TCommand::SetLed_G: return text ? SetLed(false, *text) : SetLed(false);
    case TCommand::SPI:
        if (!choice)
            break;
        return SPI(choice->Code, QString::fromUtf8(choice->LogName));
    case TCommand::FileOpen:
        if (!choice)
            break;
        return text ? FileOpen(choice->Code, QString::fromUtf8(choice->LogName), *text)
                    : FileOpen(choice->Code, QString::fromUtf8(choice->LogName));
    case TCommand::FileClose: return FileClose();
    case TCommand::FileWrite: return text ? FileWrite(*text) : FileWrite();
    case TCommand::FileRead: return FileRead();
    case TCommand::FileSize: return FileSize();
    case TCommand::EE_GetSize: return EE_GetSize();
    case TCommand::EE_Read: return EE_Read();
    case TCommand::EE_Write: return text ? EE_Write(*text) : EE_Write();
    case TCommand::TestSpeed: return TestSpeed();
    }
    // A command that needs a choice was called without one: nothing is sent.
    TCommandResult r(QLatin1String(CommandDef(id).Name));
    r.Refused = QStringLiteral("Nie podano wariantu polecenia %1. Nic nie wysłano.").arg(r.Command);
    return r;
}

TCommandResult TModuleCommands::Run(TCommand id, const char* choiceWord)
{
    return Run(id, CommandDef(id).Choice(QString::fromUtf8(choiceWord)));
}

QString TModuleCommands::Printable(const QString& text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
            out += QLatin1String("\\x");
            out += QLatin1Char(kDigits[u >> 4]);
            out += QLatin1Char(kDigits[u & 0x0F]);
        } else {
            out += c;
        }
    }
    return out;
}

QStringList TModuleCommands::HeadLines(const TCommandResult& r)
{
    // A text the user gave may hold a tab or another control character; the line shows it as
    // \xNN so it stays one readable line in the log, the clipboard and saved files.
    QStringList args;
    for (const auto& [key, value] : r.Arguments)
        args << (key.isEmpty() ? Printable(value) : key + QStringLiteral(" = ") + Printable(value));
    return QStringList{QStringLiteral("--%1(%2)").arg(r.Command, args.join(QStringLiteral(", ")))} + r.Notes;
}

QStringList TModuleCommands::OutcomeLines(const TCommandResult& r)
{
    if (!r.Refused.isEmpty())
        return {r.Refused};
    const int n = int(r.Received.size());
    const QString status = r.Status >= 0 ? StatusText(uint8_t(r.Status)) : QString();
    const auto value = [&](const char* name) { return r.Value(QString::fromLatin1(name)); };

    // The commands whose reply has no fixed length of success judge it their own way.
    if (r.Command == QLatin1String("FileRead")) {
        QStringList lines;
        if (n >= 2)
            lines << status;
        if (!r.Complete)
            return lines << kInvalidReply;
        const QByteArray data = value("data").toByteArray();
        return lines << QStringLiteral("Przeczytano bajtów: %1").arg(value("count").toUInt())
                     << QStringLiteral("Dane (ASCII): %1")
                            .arg(BytesAsText(reinterpret_cast<const uint8_t*>(data.constData()), int(data.size())));
    }
    if (r.Command == QLatin1String("FileSize")) {
        if (n < 2)
            return {kInvalidReply};
        QStringList lines{status};
        if (r.Complete)
            lines << QStringLiteral("Wielkość pliku: %1b").arg(value("size").toUInt());
        return lines;
    }
    if (r.Command == QLatin1String("EE_Read")) {
        if (!r.Complete)
            return {kInvalidReply};
        const QByteArray data = value("data").toByteArray();
        return {status, QStringLiteral("Dane (ASCII): %1")
                            .arg(BytesAsText(reinterpret_cast<const uint8_t*>(data.constData()), int(data.size())))};
    }

    if (n != r.ReplyLength)
        return n == 2 ? QStringList{status} : QStringList{kInvalidReply};
    QStringList lines{status};
    if (r.Command == QLatin1String("GetProgVer")) {
        lines << QStringLiteral("ID programu: %1").arg(value("program_id").toInt(), -2)
              << QStringLiteral("Wersja:      %1").arg(value("version").toInt())
              << QStringLiteral("Data asm:    %1").arg(value("stamp").toString());
    } else if (r.Command == QLatin1String("DiskFree")) {
        const qulonglong free = value("free").toULongLong();
        lines << QStringLiteral("Wolne miejsce: %1 (%2 b)").arg(FormatByteSize(int64_t(free))).arg(free);
    } else if (r.Command == QLatin1String("GetStatus")) {
        lines << QStringLiteral("Status karty: %1").arg(value("card_text").toString())
              << QStringLiteral("Status pliku: %1").arg(value("file_text").toString());
    } else if (r.Command == QLatin1String("SPI")) {
        lines << value("spi_text").toString();
    } else if (r.Command == QLatin1String("EE_GetSize")) {
        const int size = value("eeprom_size").toInt();
        lines << QStringLiteral("Wielkość eeproma: %1 (%2 b)").arg(FormatByteSize(size)).arg(size);
    } else if (r.Command == QLatin1String("TestSpeed")) {
        const QChar point = QLocale().decimalPoint().at(0);
        const auto speedLine = [&](const QString& label, const char* name) {
            if (!r.Has(QString::fromLatin1(name)))
                return; // a time of zero gives no speed
            QString text = QString::number(value(name).toDouble(), 'f', 3);
            text.replace(QLatin1Char('.'), point);
            lines << label.arg(text);
        };
        speedLine(QStringLiteral("Szybkość zapisu:  %1MB/s"), "write_mbps");
        speedLine(QStringLiteral("Szybkość odczytu: %1MB/s"), "read_mbps");
    }
    return lines;
}

// Pads but never cuts: a text that is already long enough, or a zero pad character, returns the
// text unchanged. "5" padded to 2 with '0' at the start gives "05".
QString TModuleCommands::PadText(const QString& text, QChar padChar, int minLength, bool atStart)
{
    if (padChar.unicode() == 0 || text.size() >= minLength)
        return text;
    const QString pad(minLength - text.size(), padChar);
    return atStart ? pad + text : text + pad;
}

// Picks the largest unit whose whole part is above zero. GB is the highest, so larger sizes stay
// in GB. KB are truncated, so 2047 bytes show as 1 KB; MB and GB get up to two decimals.
QString TModuleCommands::FormatByteSize(int64_t b, const QLocale& locale)
{
    const int64_t kB = b / 1024;
    const int64_t MB = kB / 1024, rkB = kB % 1024;
    const int64_t GB = MB / 1024, rMB = MB % 1024;

    // whole + rest/1024 of the unit, with the rest as hundredths rounded half to even.
    // A rest that rounds up to 100 hundredths carries into the whole part.
    const auto withFraction = [&](int64_t whole, int64_t rest, const QString& unit) {
        const int64_t scaled = rest * 25; // rest / 1024 * 100 == rest * 25 / 256
        int64_t f = scaled / 256;
        const int64_t r = scaled % 256;
        // Ties go to the even hundredth: a rest of 128 is 12.5 and stays 12, while 384 is 37.5 and
        // becomes 38.
        if (r > 128 || (r == 128 && (f & 1)))
            ++f;
        // Starts at a rest of 1019: 25475 / 256 is 99 with 131 left over, which rounds up to 100.
        if (f == 100) {
            ++whole;
            f = 0;
        }
        QString text = QString::number(whole);
        // A zero fraction is left out, giving "1 GB". A single digit needs its leading zero: a
        // rest of 51 rounds to 5 hundredths and must read 05, not 5.
        if (f > 0)
            text += locale.decimalPoint() + PadText(QString::number(f), QLatin1Char('0'), 2, true);
        return text + unit;
    };

    if (GB > 0)
        return withFraction(GB, rMB, QStringLiteral(" GB"));
    if (MB > 0) {
        // 1023 MB and 1020 KB or more rounds to a whole gigabyte.
        if (MB == 1023 && withFraction(MB, rkB, {}) == QLatin1String("1024"))
            return QStringLiteral("1 GB");
        return withFraction(MB, rkB, QStringLiteral(" MB"));
    }
    if (kB > 0)
        return QString::number(kB) + QStringLiteral(" KB");
    return QString::number(b) + QStringLiteral(" b");
}

QString TModuleCommands::LocaleTimeSeparator(const QLocale& locale)
{
    // The separator is whatever stands between the hour and the minute of the
    // locale's short time format ("HH:mm", "H.mm", ...).
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    const qsizetype h = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    // Searched from the hour on, so a format without a minute after the hour falls back to a
    // colon.
    const qsizetype m = format.indexOf(QLatin1Char('m'), h < 0 ? 0 : h);
    if (h < 0 || m < 0)
        return QStringLiteral(":");
    // Skips the run of hour letters: in "HH:mm" it stops at 2 and the minute starts at 3, which
    // leaves ":".
    qsizetype from = h;
    while (from < m && (format[from] == QLatin1Char('h') || format[from] == QLatin1Char('H')))
        ++from;
    const QString sep = format.mid(from, m - from).trimmed();
    return sep.isEmpty() ? QStringLiteral(":") : sep.left(1);
}

QString TModuleCommands::FormatStamp(int year, int month, int day, int hour, int minute, int second,
                                     const QLocale& locale)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Values come straight from the module, so month 13 or hour 25 ends here with the message
    // instead of a stamp.
    if (!date.isValid() || !time.isValid())
        return QStringLiteral("Odczytano nieprawidłową datę!");
    const QString sep = LocaleTimeSeparator(locale);
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // The separator is %7 and is used twice. All seven texts go in through one call, so none of
    // them is searched for markers in turn.
    return QStringLiteral("%1.%2.%3 %4%7%5%7%6")
        .arg(QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0')), two(month), two(day), two(hour), two(minute),
             two(second), sep);
}

QString TModuleCommands::BytesAsText(const uint8_t* data, int count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t b = data[i];
        // The range 0x80 to 0x9F holds control characters too when a byte is taken as the
        // character of the same code.
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
            text += QLatin1String("\\x");
            text += QLatin1Char(kDigits[b >> 4]);
            text += QLatin1Char(kDigits[b & 0x0F]);
        } else if (b == '\\') {
            // Doubled so that a backslash in the data cannot be taken for the start of an escape:
            // bytes 41 0A 5C appear as A\x0A\\.
            text += QLatin1String("\\\\");
        } else {
            text += QChar(char16_t(b));
        }
    }
    return text;
}
