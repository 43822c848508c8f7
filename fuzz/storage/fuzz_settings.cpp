// Any settings file, plain or enciphered, read by the main window's store at its first show:
// placement, zoom, panels and the port's choice and framing; then the port settings dialog
// is filled from that port and shown, and the window's values are written back into the
// document and the document into bytes.
//
// Input: the first byte chooses plain (bit 0 clear) or enciphered (set) and the dialog's
// normal (bit 1 clear) or service mode (set); the rest is the file's
// text, which for an enciphered run is enciphered here under the key so that the store's
// deciphering gives it back. Discovery sees an empty machine, so no device is ever opened.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "comm/dialog/TCommFrm.h"
#include "crypto/Diamond.h"
#include "platform/EConvertError.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "storage/FormScale.h"
#include "storage/TQvDataStorageXml.h"
#include "xml/qvXML.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace {

const char* const kKey = "klucz ustawien";

QTemporaryDir* gDir = nullptr;

// One run of the window and the dialog over a settings file made of text.
void runOnce(QByteArray bytes, bool enciphered, bool service)
{
    if (enciphered) {
        auto d = std::make_unique<crypto::TDiamond>();
        d->SetKey(QByteArray(kKey));
        d->CFBEncrypt(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), size_t(bytes.size())));
    }
    const QString file = gDir->filePath("sdtester.xml");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(bytes);
    }
    GWspolnyXML->Resetuj(file);
    if (enciphered)
        GWspolnyXML->SetKlucz(QString::fromLatin1(kKey));
    GWspolnyXML->SetAutoZapis(false);
    GSkalaFormy->SetSkala(100);

    try {
        TMainForm form;
        form.cp->setAutoReconnect(false);
        form.show(); // the store reads, the zoom and the placement apply, the port opens (or not)
        QApplication::processEvents();
        {
            TCommFrm dialog;
            dialog.Ustaw(form.cp, service);
            dialog.show();
            QApplication::processEvents();
            dialog.Podaj();
            dialog.hide();
        }
        form.close(); // the store writes the values back into the document
        GWspolnyXML->xml()->SaveToByteArray(false);
    } catch (const EConvertError&) {
        // a floating-point text that does not convert ends the read, as it may
    }
    GWspolnyXML->Resetuj(QString());
}

} // namespace

// Qt's font matching leaves fontconfig patterns unreachable now and then (256 bytes with a
// 32-byte part, allocated inside libfontconfig, never by this program's code); without this
// every run of the window would end as a leak of the input that happened to need a new font.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: at exit Qt's own globals are gone before a static object would be.
    new QApplication(*argc, *argv);
    gDir = new QTemporaryDir;
    QDir().mkpath(gDir->filePath("empty"));
    platform::serial::SetSystemRoots(gDir->filePath("empty"), gDir->filePath("empty"));
    platform::serial::SetAliasDirectory(gDir->filePath("empty"));
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) {});
    // Fonts, styles and icons are loaded once and kept for the process; loaded here, they are
    // not taken for leaks of the first input.
    for (bool service : {false, true})
        runOnce(QByteArray("<MainForm/>"), false, service);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    runOnce(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)), (data[0] & 1) != 0,
            (data[0] & 2) != 0);
    return 0;
}
