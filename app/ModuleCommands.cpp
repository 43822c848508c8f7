/*
 * Turns each button command into a framed request to the module and puts the reply into words in
 * the log. A command writes its header and payload into FBuf, and Transaction sends them and
 * overwrites the same buffer with the reply. Decoding therefore has to follow directly, before
 * another command reuses the buffer. Fixed-length replies mostly go through Evaluate, while file
 * reads, file size and EEPROM reads check the received count themselves. Text payloads go through
 * SendText, which can refuse them before anything is sent. The static formatting helpers at the
 * end keep no state and depend only on their arguments and the locale.
 */
#include "ModuleCommands.h"

#include "platform/CodePage.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>

namespace {

constexpr uint8_t kStart = 0x5A;
// Start byte, command code and a 16-bit payload length; the payload begins at this offset. Replies
// are laid out differently: their status is in byte 1 and their data starts at byte 2.
constexpr int kHeader = 4;
constexpr int kReadCount = 100;
constexpr int kEeReadCount = 20;
constexpr int kSpeedTestMB = 50;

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

} // namespace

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

// The decoder runs only on a reply of exactly the expected length, so it may index FBuf up to that
// length without checks of its own. Two bytes are the short form that carries just a status. Any
// other count, including 0 after a closed port or a timeout and a reply with surplus bytes, is
// logged as invalid.
void TModuleCommands::Evaluate(int received, int replyLength, const std::function<void()>& decode)
{
    if (received == replyLength) {
        AddLog(StatusText(FBuf[1]));
        if (decode)
            decode();
    } else if (received == 2) {
        AddLog(StatusText(FBuf[1]));
    } else {
        AddLog(QStringLiteral("Nieprawidłowa odpowiedź!!!"));
    }
}

// Sends prefix and text as one payload. Callers log their command line first, so a refusal appears
// beneath it.
int TModuleCommands::SendText(uint8_t code, const QByteArray& prefix, const QByteArray& text, int replyLength)
{
    // The frame must fit the buffer, which also keeps the length field below 65536.
    const int room = kBufSize - kHeader - int(prefix.size());
    if (text.size() > room) {
        AddLog(QStringLiteral("Tekst za długi: %1 bajtów, w ramce mieści się najwyżej %2. Nic nie wysłano.")
                   .arg(text.size())
                   .arg(room));
        // Negative, to stay apart from the 0 that Transaction returns when nothing was received.
        // Callers skip Evaluate on it, otherwise an invalid reply would be logged for a request
        // that never went out.
        return -1;
    }
    const int dataLength = int(prefix.size() + text.size());
    PutHeader(code, dataLength);
    std::copy(prefix.begin(), prefix.end(), FBuf.begin() + kHeader);
    std::copy(text.begin(), text.end(), FBuf.begin() + kHeader + prefix.size());
    return Transaction(kHeader + dataLength, replyLength, false);
}

void TModuleCommands::GetProgVer()
{
    AddLog(QStringLiteral("--GetProgVer()"));
    PutHeader(0x01, 0);
    const int n = Transaction(4, 10, false);
    // Byte 2 is the ID, byte 3 the version and bytes 4 to 9 the build stamp, with the year counted
    // from 2000: 24 stands for 2024.
    Evaluate(n, 10, [this] {
        AddLog(QStringLiteral("ID programu: %1").arg(int(FBuf[2]), -2));
        AddLog(QStringLiteral("Wersja:      %1").arg(int(FBuf[3])));
        AddLog(QStringLiteral("Data asm:    %1")
                   .arg(FormatStamp(FBuf[4] + 2000, FBuf[5], FBuf[6], FBuf[7], FBuf[8], FBuf[9])));
    });
}

void TModuleCommands::DiskFree()
{
    AddLog(QStringLiteral("--DiskFree()"));
    PutHeader(0x02, 0);
    const int n = Transaction(4, 7, false);
    Evaluate(n, 7, [this] {
        // The free space is a five-byte number, lowest byte first, so the loop starts at the
        // highest byte, FBuf[6]. Bytes 00 00 00 40 00 give 1073741824, logged as 1 GB. Forty bits
        // always fit the signed type used for formatting.
        uint64_t free = 0;
        for (int i = 4; i >= 0; --i)
            free = (free << 8) | FBuf[2 + i];
        AddLog(QStringLiteral("Wolne miejsce: %1 (%2 b)").arg(FormatByteSize(int64_t(free))).arg(free));
    });
}

void TModuleCommands::Format()
{
    AddLog(QStringLiteral("--Format()"));
    static constexpr char kWord[] = "FORMAT";
    PutHeader(0x03, 6);
    // The payload is the six letters without the terminating zero, which matches the length 6 in
    // the header and the total of 10. The exchange runs under the long time limit.
    std::copy(kWord, kWord + 6, FBuf.begin() + kHeader);
    Evaluate(Transaction(10, 2, true), 2);
}

void TModuleCommands::GetStatus()
{
    AddLog(QStringLiteral("--GetStatus()"));
    PutHeader(0x04, 0);
    const int n = Transaction(4, 3, false);
    Evaluate(n, 3, [this] {
        const uint8_t s = FBuf[2];
        QString card;
        // The low four bits give the card state. Values above 3 leave the text empty.
        switch (s & 0x0F) {
        case 0: card = QStringLiteral("brak karty"); break;
        case 1: card = QStringLiteral("karta wsunięta i zainicjalizowana"); break;
        case 2: card = QStringLiteral("jest karta ale ma nieobsługiwany format"); break;
        case 3: card = QStringLiteral("karta wsunięta i zainicjalizowana, ale tylko do odczytu"); break;
        default: break;
        }
        AddLog(QStringLiteral("Status karty: %1").arg(card));
        QString file;
        // Bit 7 says whether the file is open, and bit 6 (read-only) counts only when it is. For
        // example, 0xC1 reads as an initialised card and a file open for reading only.
        if (!(s & 0x80))
            file = QStringLiteral("zamknięty");
        else
            file = (s & 0x40) ? QStringLiteral("otwarty, tylko do odczytu") : QStringLiteral("otwarty");
        AddLog(QStringLiteral("Status pliku: %1").arg(file));
    });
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

void TModuleCommands::SetLed(bool red)
{
    int badAt = -1;
    const QByteArray pattern = LedPattern(Input(FInputs.LedyBuf, kDefaultLedyBuf), &badAt);
    AddLog(red ? QStringLiteral("--SetLed_R()") : QStringLiteral("--SetLed_G()"));
    // Reported after the command line and counted from 1: index 2 is shown as character 3, with
    // bytes zeroed from number 2 on.
    if (badAt >= 0)
        AddLog(QStringLiteral("Uwaga: znak nr %1 wzoru nie jest cyfrą szesnastkową; bajty od %2. wysłano jako 0x00.")
                   .arg(badAt + 1)
                   .arg(badAt / 2 + 1));
    const uint8_t code = red ? 0x05 : 0x06;
    PutHeader(code, int(pattern.size()));
    std::copy(pattern.begin(), pattern.end(), FBuf.begin() + kHeader);
    Evaluate(Transaction(kHeader + int(pattern.size()), 2, false), 2);
}

void TModuleCommands::SPI(uint8_t action, const QString& actionName)
{
    AddLog(QStringLiteral("--SPI(%1)").arg(actionName));
    PutHeader(0x07, 1);
    FBuf[4] = action;
    const int n = Transaction(5, 3, false);
    // The third reply byte reuses the codes of the start and stop actions, here as the state: 0xF1
    // running, 0xF0 not running.
    Evaluate(n, 3, [this] {
        switch (FBuf[2]) {
        case 0xF0: AddLog(QStringLiteral("SPI nie działa")); break;
        case 0xF1: AddLog(QStringLiteral("SPI działa")); break;
        default: AddLog(QStringLiteral("jakaś nieznana odpowiedź (\?\?\?)")); break;
        }
    });
}

// The mode is not part of the payload: each mode is a command code of its own, and the payload is
// just the file name.
void TModuleCommands::FileOpen(uint8_t modeCode, const QString& modeName)
{
    const QByteArray name = platform::ToAnsi(Input(FInputs.NazwaPliku, kDefaultNazwaPliku));
    // Logs the name converted back from the bytes to be sent, so the log shows the text after
    // conversion.
    AddLog(QStringLiteral("--FileOpen(plik = %1, tryb = %2)").arg(platform::FromAnsi(name), modeName));
    const int n = SendText(modeCode, {}, name, 2);
    if (n >= 0)
        Evaluate(n, 2);
}

void TModuleCommands::FileClose()
{
    AddLog(QStringLiteral("--FileClose()"));
    PutHeader(0x13, 0);
    Evaluate(Transaction(4, 2, false), 2);
}

void TModuleCommands::FileWrite()
{
    const QByteArray data = platform::ToAnsi(Input(FInputs.Dane, kDefaultDane));
    AddLog(QStringLiteral("--FileWrite(dane = %1)").arg(platform::FromAnsi(data)));
    const int n = SendText(0x14, {}, data, 2);
    if (n >= 0)
        Evaluate(n, 2);
}

void TModuleCommands::FileRead()
{
    AddLog(QStringLiteral("--FileRead(ile = %1)").arg(kReadCount));
    PutHeader(0x16, 4);
    // The number of bytes wanted, as a 32-bit value with the lowest byte first.
    FBuf[4] = kReadCount;
    FBuf[5] = FBuf[6] = FBuf[7] = 0;
    const int n = Transaction(8, 6 + kReadCount, false);
    if (n >= 2)
        AddLog(StatusText(FBuf[1]));
    if (n < 6) {
        AddLog(QStringLiteral("Nieprawidłowa odpowiedź!!!"));
        return;
    }
    // The count is the module's own claim and is logged as such. If it says 100 but 56 bytes
    // arrived, 50 are shown, since six belong to the reply's header.
    const uint32_t count = le32(&FBuf[2]);
    AddLog(QStringLiteral("Przeczytano bajtów: %1").arg(count));
    // Only the bytes that actually arrived are file data; whatever else the buffer
    // holds is left over from the request or an earlier reply.
    const int shown = int(std::min<uint64_t>({count, uint64_t(kBufSize - 6), uint64_t(n - 6)}));
    AddLog(QStringLiteral("Dane (ASCII): %1").arg(BytesAsText(&FBuf[6], shown)));
}

void TModuleCommands::FileSize()
{
    AddLog(QStringLiteral("--FileSize()"));
    PutHeader(0x17, 0);
    const int n = Transaction(4, 6, false);
    if (n < 2) {
        AddLog(QStringLiteral("Nieprawidłowa odpowiedź!!!"));
        return;
    }
    AddLog(StatusText(FBuf[1]));
    // The size takes bytes 2 to 5, so it is read only when at least six bytes came; a shorter
    // reply yields the status alone.
    if (n > 5)
        AddLog(QStringLiteral("Wielkość pliku: %1b").arg(le32(&FBuf[2])));
}

void TModuleCommands::EE_GetSize()
{
    AddLog(QStringLiteral("--EE_GetSize()"));
    PutHeader(0x30, 0);
    const int n = Transaction(4, 4, false);
    Evaluate(n, 4, [this] {
        const int size = FBuf[2] | FBuf[3] << 8;
        AddLog(QStringLiteral("Wielkość eeproma: %1 (%2 b)").arg(FormatByteSize(size)).arg(size));
    });
}

void TModuleCommands::EE_Read()
{
    AddLog(QStringLiteral("--EE_Read(ile = %1)").arg(kEeReadCount));
    PutHeader(0x32, 4);
    // The payload is two 16-bit fields, low byte first: zero, then the number of bytes to read.
    FBuf[4] = FBuf[5] = 0;
    FBuf[6] = kEeReadCount;
    FBuf[7] = 0;
    const int n = Transaction(8, 2 + kEeReadCount, false);
    // Surplus bytes are tolerated here, but just the requested 20 are shown.
    if (n >= 2 + kEeReadCount) {
        AddLog(StatusText(FBuf[1]));
        AddLog(QStringLiteral("Dane (ASCII): %1").arg(BytesAsText(&FBuf[2], kEeReadCount)));
    } else {
        AddLog(QStringLiteral("Nieprawidłowa odpowiedź!!!"));
    }
}

void TModuleCommands::EE_Write()
{
    const QByteArray data = platform::ToAnsi(Input(FInputs.EE_Dane, kDefaultEE_Dane));
    AddLog(QStringLiteral("--EE_Write(dane = %1)").arg(platform::FromAnsi(data)));
    // Two zero bytes go ahead of the text and count towards the length, so the default seven
    // characters make a payload of 9.
    const int n = SendText(0x31, QByteArray(2, '\0'), data, 2);
    if (n >= 0)
        Evaluate(n, 2);
}

void TModuleCommands::TestSpeed()
{
    AddLog(QStringLiteral("--TestSpeed()"));
    AddLog(QStringLiteral("Zapis/odczyt pliku %1MB.").arg(kSpeedTestMB));
    PutHeader(0xFF, 0);
    const int n = Transaction(4, 10, true);
    Evaluate(n, 10, [this] {
        const QChar point = QLocale().decimalPoint().at(0);
        const auto speedLine = [&](const QString& label, uint32_t ms) {
            const double seconds = ms / 1000.0;
            // A time of zero gets no line, which also avoids dividing by it. Otherwise 20000 ms
            // for 50 MB gives 2.500 MB/s.
            if (seconds > 0) {
                QString text = QString::number(kSpeedTestMB / seconds, 'f', 3);
                // QString::number writes a dot whatever the locale, so the user's decimal sign is
                // put in afterwards.
                text.replace(QLatin1Char('.'), point);
                AddLog(label.arg(text));
            }
        };
        speedLine(QStringLiteral("Szybkość zapisu:  %1MB/s"), le32(&FBuf[2]));
        speedLine(QStringLiteral("Szybkość odczytu: %1MB/s"), le32(&FBuf[6]));
    });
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
