/*
 * Builds the list of channels a user can pick from and turns its entries into texts and PortData.
 * ListPorts drives the work: it empties the list, appends NULL, COM and USB entries as asked,
 * groups the channels of multi-channel converters, and sorts the COM entries last. The steps share
 * nothing but the list they are handed, so each can also run by itself on a list built elsewhere.
 * PortDataFromInfo and FindPortData are the two directions of one mapping: a COM port is
 * identified by its number and a converter by its serial number.
 */
#include "comm/ComPortInfo.h"

#include "comm/D2xx.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Indexed by the driver's type code. Slot 3 is "?", the value udtUnknown, so a code from 9 up,
// which AppendUsbDevices turns into udtUnknown, also reads "?".
const char* const kComPortInfoUSB_DeviceTypeNames[9] = {"232BM", "8U232AM", "8U100AX", "?",   "2232C",
                                                        "232R",  "2232H",   "4232H",   "232H"};

namespace {

constexpr qsizetype kMaxText = 255;

QString shortText(const QString& s) { return s.left(kMaxText); }

// A text the driver wrote into a fixed field of n bytes, up to its first NUL.
QString fieldText(const char* field, size_t n) { return platform::FromAnsi(field, qsizetype(strnlen(field, n))); }

// Texts are matched by beginning or by content, not both: srTekst is looked at only when poczName
// is empty.
struct ClassRow {
    const char* poczName; // the name begins with this
    const char* srTekst;  // or, with no beginning given, contains this
    TCPPortTyp typ;
};
// Searched in this order, upper-cased on both sides.
const ClassRow kClassRows[] = {
    {"\\Device\\Serial", "", ptSerial},
    {"\\Device\\VCP", "", ptUSB},
    {"\\Device\\BtPort", "", ptBT},
    {"\\Device\\porte", "", ptBT},
    {"", "modem", ptModem},
    {"/dev/ttyS", "", ptSerial},
    {"/dev/ttyUSB", "", ptUSB},
    {"/dev/ttyACM", "", ptUSB},
    {"/dev/rfcomm", "", ptBT},
};

bool isComEntry(const TComPortInfo& i) { return i.Typ == TComPort::tpCOM; }
bool isUsbEntry(const TComPortInfo& i) { return i.Typ == TComPort::tpUSB; }

} // namespace

// Case is ignored and the first matching row wins, so row order matters. "/dev/ttyUSB0" becomes
// "/DEV/TTYUSB0", fails the "/DEV/TTYS" row at its last letter and matches "/DEV/TTYUSB", giving
// ptUSB. A name that no row fits, an empty one included, is ptInny.
TCPPortTyp ClassifyComName(const QString& valueName)
{
    const QString name = valueName.toUpper();
    for (const ClassRow& row : kClassRows) {
        const QString pocz = QString::fromLatin1(row.poczName).toUpper();
        const QString sr = QString::fromLatin1(row.srTekst).toUpper();
        if (!pocz.isEmpty()) {
            if (name.startsWith(pocz))
                return row.typ;
        } else if (!sr.isEmpty() && name.contains(sr)) {
            return row.typ;
        }
    }
    return ptInny;
}

void AppendComPorts(TComPortsInfo& List, const QList<platform::serial::ComPortEntry>& Entries)
{
    for (const auto& e : Entries) {
        bool ok = false;
        // Drops the three-letter prefix: "COM12" leaves "12". A name with no number after it makes
        // ok false and the entry is skipped.
        const int n = e.comName.mid(3).toInt(&ok);
        // The entry's number is one byte: a port above 255 cannot be told apart, so it is
        // left out rather than shown under a wrong number.
        if (!ok || n <= 0 || n > 255)
            continue;
        TComPortInfo info;
        info.Typ = TComPort::tpCOM;
        info.Numer = uint8_t(n);
        // An alias is of the kind of the device it stands for; it is shown under its own name.
        info.ComTyp = ClassifyComName(e.device.isEmpty() ? e.valueName : e.device);
        info.ComNazwaReg = shortText(e.valueName);
        List.append(info);
    }
}

// Appends to what List already holds. If the driver is absent or its list cannot be read, List
// stays as it was.
void AppendUsbDevices(TComPortsInfo& List, bool Details)
{
    namespace d2 = comm::d2xx;
    d2::TFT_DeviceInfoList nodes;
    if (d2::GetDeviceList(nodes) != d2::FT_OK)
        return;
    // The entry's position is one byte.
    const size_t count = std::min<size_t>(nodes.size(), 256);
    for (size_t i = 0; i < count; ++i) {
        const d2::TFT_Device_Info_Node& node = nodes[i];
        TComPortInfo info;
        info.Typ = TComPort::tpUSB;
        info.Numer = uint8_t(i);
        info.USNazwa = fieldText(node.Description, sizeof node.Description);
        info.USSerNr = fieldText(node.SerialNumber, sizeof node.SerialNumber);
        info.USZajety = (node.Flags & d2::FT_FLAGS_OPENED) != 0;
        // Codes 0 to 8 equal the enum values, so the cast is exact; a higher code must not be
        // cast, as the name table has only nine slots.
        info.USDevType = node.Type < 9 ? TComPortInfoUSB_DeviceType(node.Type) : udtUnknown;
        if (Details) {
            // The serial field need not end in a NUL when all its bytes are used, but FT_OpenEx
            // takes a C string. The QByteArray copy adds the terminator.
            const QByteArray serial(node.SerialNumber, qsizetype(strnlen(node.SerialNumber, sizeof node.SerialNumber)));
            d2::FT_HANDLE h = nullptr;
            // A device that will not open still gets its entry, with USDaneDodOK false and
            // USPortCOM 0. The EEPROM data and the COM number are read independently, so one may
            // be present without the other.
            if (d2::FT_OpenEx(serial.constData(), d2::FT_OPEN_BY_SERIAL_NUMBER, &h) == d2::FT_OK) {
                d2::ProgramData pd;
                if (d2::ReadProgramData(h, pd) == d2::FT_OK) {
                    info.USDaneDodOK = true;
                    info.USMan = pd.Manufacturer;
                    info.USVID = pd.VendorId;
                    info.USPID = pd.ProductId;
                }
                int32_t com = 0;
                // -1 is the driver's "no COM port"; only a number the entry can hold is kept.
                if (d2::FT_GetComPortNumber(h, &com) == d2::FT_OK && com > 0 && com <= 255)
                    info.USPortCOM = uint8_t(com);
                // Reached whether or not the two reads worked, so no handle stays open and the
                // device can be opened again later.
                d2::FT_Close(h);
            }
        }
        List.append(info);
    }
}

void SortComPorts(TComPortsInfo& List)
{
    // A stable sort of the COM entries among their own positions: a plain selection sort
    // with swaps would move an entry behind a later one of the same number.
    std::vector<qsizetype> positions;
    TComPortsInfo com;
    for (qsizetype i = 0; i < List.size(); ++i) {
        if (isComEntry(List[i])) {
            positions.push_back(i);
            com.append(List[i]);
        }
    }
    // Only the copies are sorted; they then go back into the remembered slots. NULL, COM7, USB,
    // COM3 has COM slots 1 and 3 and becomes NULL, COM3, USB, COM7.
    std::stable_sort(com.begin(), com.end(), [](const TComPortInfo& a, const TComPortInfo& b) { return a.Numer < b.Numer; });
    for (size_t k = 0; k < positions.size(); ++k)
        List[positions[k]] = com[qsizetype(k)];
}

// Works in three passes: derive name, serial and channel from each entry, mark entries that share
// name and serial, then count or clear. "Dual A" with serial "X1A" and "Dual B" with "X1B" both
// yield "Dual" and "X1", get channels 0 and 1, and a count of 2.
void MarkMultiConverters(TComPortsInfo& List)
{
    const qsizetype n = List.size();
    std::vector<bool> candidate(size_t(n), false);
    for (qsizetype i = 0; i < n; ++i) {
        TComPortInfo& e = List[i];
        // The description needs room for a space and a letter, which also keeps the later cut of
        // two characters in range.
        if (!isUsbEntry(e) || e.USNazwa.size() <= 1 || e.USSerNr.isEmpty())
            continue;
        const QChar letter = e.USSerNr.back();
        if (letter < QLatin1Char('A') || letter > QLatin1Char('Z'))
            continue;
        if (!e.USNazwa.endsWith(QString(QLatin1Char(' ')) + letter))
            continue;
        // The fields set below are provisional. This flag keeps out entries that never got them:
        // their empty names and serials would otherwise compare equal and mark unrelated devices
        // as one converter.
        candidate[size_t(i)] = true;
        e.US_MultiNr = uint8_t(letter.unicode() - 'A');
        e.US_MultiNazwa = e.USNazwa.left(e.USNazwa.size() - 2);
        e.US_MultiSerial = e.USSerNr.left(e.USSerNr.size() - 1);
    }
    const auto sameConverter = [&List](qsizetype a, qsizetype b) {
        return List[a].US_MultiNazwa == List[b].US_MultiNazwa && List[a].US_MultiSerial == List[b].US_MultiSerial;
    };
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (!isUsbEntry(List[i]) || List[i].US_MultiConverter || !candidate[size_t(i)])
            continue;
        // The search goes on after a match, so the first channel marks all its later partners, and
        // those are skipped when their own turn comes.
        for (qsizetype j = i + 1; j < n; ++j) {
            if (isUsbEntry(List[j]) && !List[j].US_MultiConverter && candidate[size_t(j)] && sameConverter(i, j)) {
                List[i].US_MultiConverter = true;
                List[j].US_MultiConverter = true;
            }
        }
    }
    for (qsizetype i = 0; i < n; ++i) {
        TComPortInfo& e = List[i];
        if (!isUsbEntry(e))
            continue;
        if (e.US_MultiConverter) {
            int others = 0;
            for (qsizetype j = 0; j < n; ++j)
                if (j != i && isUsbEntry(List[j]) && List[j].US_MultiConverter && sameConverter(i, j))
                    ++others;
            e.US_MultiIle = uint8_t(std::min(1 + others, 255));
        } else {
            // A lone device whose texts merely end in a channel letter is no multi-channel
            // converter, so the values from the first pass are taken back.
            e.US_MultiNazwa.clear();
            e.US_MultiSerial.clear();
            e.US_MultiNr = 0;
        }
    }
}

void ListPorts(TComPortsInfo& List, TComPort::TDostTypyPortu Kinds, bool Details)
{
    ListPorts(List, Kinds, Details, platform::serial::CurrentRoots());
}

void ListPorts(TComPortsInfo& List, TComPort::TDostTypyPortu Kinds, bool Details,
               const platform::serial::SystemRoots& Roots)
{
    // Grouping needs every USB entry present, so it follows the append. Sorting moves COM entries
    // among their own slots only, so NULL stays first.
    List.clear();
    if (Kinds.contains(TComPort::tpNULL)) {
        TComPortInfo info;
        info.Typ = TComPort::tpNULL;
        List.append(info);
    }
    if (Kinds.contains(TComPort::tpCOM))
        AppendComPorts(List, platform::serial::Enumerate(Roots));
    if (Kinds.contains(TComPort::tpUSB)) {
        AppendUsbDevices(List, Details);
        MarkMultiConverters(List);
    }
    SortComPorts(List);
}

QString PortInfoText(const TComPortInfo& Info, bool Detail)
{
    switch (Info.Typ) {
    case TComPort::tpCOM: {
        // With Detail, both texts go into one arg call, so a "%1" inside a system or device name
        // is not taken for a placeholder.
        const QString text = QStringLiteral("COM") + QString::number(Info.Numer);
        return Detail ? QStringLiteral("%1 [%2]").arg(text, Info.ComNazwaReg) : text;
    }
    case TComPort::tpUSB: {
        const QString text = QStringLiteral("USB") + QStringLiteral(" (%1)").arg(Info.USNazwa);
        return Detail ? QStringLiteral("%1 [%2]").arg(text, Info.USSerNr) : text;
    }
    case TComPort::tpNULL: break;
    }
    return QStringLiteral("NULL");
}

QString PortDataFromInfo(const TComPortInfo& Info)
{
    switch (Info.Typ) {
    case TComPort::tpCOM: return TComPort::BuildPortData(TComPort::tpCOM, QString::number(Info.Numer));
    // The serial number is the identifying part; the description goes along but is not compared by
    // FindPortData.
    case TComPort::tpUSB: return TComPort::BuildPortData(TComPort::tpUSB, Info.USSerNr, Info.USNazwa);
    case TComPort::tpNULL: break;
    }
    return TComPort::BuildPortData(TComPort::tpNULL, QString());
}

bool SamePort(const TComPortInfo& A, const TComPortInfo& B)
{
    if (A.Typ != B.Typ)
        return false;
    switch (A.Typ) {
    case TComPort::tpCOM: return A.Numer == B.Numer;
    case TComPort::tpUSB: return A.USSerNr == B.USSerNr;
    case TComPort::tpNULL: break;
    }
    // NULL entries carry no identity, so two of them are the same port.
    return true;
}

int FindPortData(const TComPortsInfo& List, const QString& PortData)
{
    const TComPort::TPortDataParts parts = TComPort::ParsePortData(PortData);
    for (qsizetype i = 0; i < List.size(); ++i) {
        const TComPortInfo& e = List[i];
        if (e.Typ != parts.Typ)
            continue;
        switch (e.Typ) {
        case TComPort::tpCOM:
            // Compared as text, so a main part of "05" does not match port 5.
            if (QString::number(e.Numer) == parts.Main)
                return int(i);
            break;
        case TComPort::tpUSB:
            if (e.USSerNr == parts.Main)
                return int(i);
            break;
        case TComPort::tpNULL:
            return int(i);
        }
    }
    return -1;
}
