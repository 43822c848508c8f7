#include "ModuleLink.h"

#include "comm/TComPort.h"
#include "platform/MessageBox.h"
#include "platform/Ticks.h"

#include <algorithm>

TModuleLink::TModuleLink(TComPort& port, LogSink log, QWidget* owner)
    : cp(port)
    , FLog(std::move(log))
    , FOwner(owner)
{
}

int TModuleLink::Transaction(int countToSend, int countExpected, bool longOperation)
{
    if (longOperation)
        AddLog(QStringLiteral("UWAGA! Ta operacja może chwilkę potrwać!!!"));
    if (!cp.Connected()) {
        ShowError(QStringLiteral("Port zamknięty!"), FOwner, QStringLiteral("Błąd"));
        return 0;
    }
    countToSend = std::clamp(countToSend, 0, kBufSize);
    cp.PurgeAll();
    AddLog(QStringLiteral("Tx: %1").arg(BufToHex(countToSend)));
    cp.Write(FBuf.data(), countToSend);

    const uint32_t start = platform::TickCount();
    const uint32_t limit = longOperation ? FLongLimitMs : FLimitMs;
    int received = 0;
    // A tight poll: the module answers within microseconds on a fast link, and the
    // window is meant to stay blocked until the exchange is over.
    while (received < countExpected) {
        if (platform::TickCount() - start >= limit)
            break;
        int waiting = cp.InQue();
        if (received + waiting > kBufSize)
            waiting = kBufSize - received;
        if (waiting > 0) {
            cp.Read(FBuf.data() + received, waiting);
            received += waiting;
        }
        if (received >= 2 && FBuf[0] == 0xDA && FBuf[1] != 0)
            break; // an error reply is complete after two bytes
        if (received >= kBufSize)
            break;
    }
    AddLog(QStringLiteral("Rx: %1").arg(BufToHex(received)));
    return received;
}

QString TModuleLink::BufToHex(int count) const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int n = std::clamp(count, 0, kMaxHexBytes);
    QString text;
    text.reserve(n * 5);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += QLatin1String("0x");
        text += QLatin1Char(kDigits[FBuf[i] >> 4]);
        text += QLatin1Char(kDigits[FBuf[i] & 0x0F]);
    }
    return text;
}

QString TModuleLink::StatusText(uint8_t code)
{
    switch (code) {
    case 0: return QStringLiteral("Odp: OK");
    case 1: return QStringLiteral("Odp: Nieprawidłowe parametry");
    case 2: return QStringLiteral("Odp: Błąd");
    case 3: return QStringLiteral("Odp: Nie ma karty");
    case 4: return QStringLiteral("Odp: Plik nie otwarty");
    default: return QStringLiteral("Odp: ") + QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper();
    }
}

void TModuleLink::AddLog(const QString& line)
{
    if (FLog)
        FLog(line);
}
