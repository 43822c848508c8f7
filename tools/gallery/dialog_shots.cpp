// Pictures of the port settings dialog as the user sees it: in normal mode with the port list
// dropped and an own baud rate chosen, and in service mode with its port list dropped and the
// information menu open, each at 100 % and 150 % zoom. The ports are those of the recorded
// machine the tests use, so the pictures do not depend on the machine they are made on.
//
//   cmake --build build --target sdt_dialog_shots
//   QT_QPA_PLATFORM=offscreen build/tools/gallery/sdt_dialog_shots docs

#include "comm/TComPort.h"
#include "comm/dialog/TCommFrm.h"
#include "platform/serial/DeviceMap.h"
#include "storage/FormScale.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

namespace {

const QString kFixture = QStringLiteral(SHOTS_FIXTURE);

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The dialog with a plain window frame and caption around it, and whatever popups it has
// open (the dropped list, the menu) where they stand on the screen.
QImage Picture(TCommFrm& d, const QList<QWidget*>& popups, qreal zoom)
{
    const int border = qRound(4 * zoom);
    const int caption = qRound(22 * zoom);
    const QPoint client = d.mapToGlobal(QPoint(0, 0));
    QRect all(client - QPoint(border, border + caption), d.size() + QSize(2 * border, 2 * border + caption));
    for (QWidget* w : popups)
        all |= w->geometry().adjusted(0, 0, 4, 4);
    all.adjust(-12, -12, 12, 12);
    QImage img(all.size(), QImage::Format_ARGB32);
    img.fill(QColor(0x5a, 0x6e, 0x82));
    QPainter p(&img);
    p.translate(-all.topLeft());
    const QRect frame(client - QPoint(border, border + caption), d.size() + QSize(2 * border, 2 * border + caption));
    p.fillRect(frame.translated(3, 3), QColor(0, 0, 0, 60));
    p.fillRect(frame, QColor(0xd4, 0xd0, 0xc8));
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    QLinearGradient g(frame.topLeft(), frame.topRight());
    g.setColorAt(0, QColor(0x0a, 0x24, 0x6a));
    g.setColorAt(1, QColor(0xa6, 0xca, 0xf0));
    const QRect bar(frame.left() + border, frame.top() + border, frame.width() - 2 * border, caption - 2);
    p.fillRect(bar, g);
    QFont f = d.font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(bar.adjusted(qRound(4 * zoom), 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, d.windowTitle());
    p.drawImage(client, d.grab().toImage());
    for (QWidget* w : popups) {
        p.fillRect(w->geometry().translated(2, 2), QColor(0, 0, 0, 50));
        p.drawImage(w->geometry().topLeft(), w->grab().toImage());
    }
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QTemporaryDir settings;
    GWspolnyXML->Resetuj(settings.filePath(QStringLiteral("shots.xml")));
    platform::serial::SetSystemRoots(kFixture + "/sys/class/tty", kFixture + "/dev");
    // No aliases: every port is a device of the recorded machine, named by its device path.
    QTemporaryDir noAliases;
    platform::serial::SetAliasDirectory(noAliases.path());

    TComPort port;
    port.setAutoReconnect(false);
    port.setPortData(QStringLiteral("COM;4"));
    port.setShowUserBaudRate(true);
    port.setUserBaudRateEditable(true);
    port.setUserBaudRates(QStringLiteral("250000"));
    port.setBaudRate(3000);
    port.setPolozenieKonf232X(60);
    port.setPolozenieKonf232Y(60);
    port.OnPortSearch = [](TComPort*, TComPortsInfo&, TComPortInfo&) {};

    int failures = 0;
    for (const int percent : {100, 150}) {
        GSkalaFormy->SetSkala(static_cast<quint16>(percent));
        const qreal zoom = percent / 100.0;
        // The normal dialog with its port list and with its baud list dropped, the service
        // dialog with its port list dropped and its menu open.
        const struct { const char* name; bool serwis; bool baud; } shots[] = {
            {"normal", false, false}, {"normal-baud", false, true}, {"service", true, false}};
        for (const auto& shot : shots) {
            const bool serwis = shot.serwis;
            TCommFrm d;
            d.Ustaw(&port, serwis);
            d.setWindowTitle(QStringLiteral("RS232C"));
            d.show();
            Settle();
            QList<QWidget*> popups;
            d.BxPort->setFocus();
            Settle();
            TOwnerDrawComboBox* box = shot.baud ? d.BxBaud : static_cast<TOwnerDrawComboBox*>(d.BxPort);
            box->showPopup();
            Settle();
            if (QWidget* list = box->DropDownWindow())
                popups << list;
            if (serwis) {
                d.pm->setFont(d.font());
                d.pm->popup(d.mapToGlobal(QPoint(d.width() - qRound(150 * zoom), d.height() - qRound(60 * zoom))));
                Settle();
                popups << d.pm;
            }
            const QImage img = Picture(d, popups, zoom);
            const QString name = QStringLiteral("%1/dialog-%2-%3.png")
                                     .arg(outDir, QString::fromLatin1(shot.name))
                                     .arg(percent);
            if (!img.save(name)) {
                QTextStream(stderr) << "cannot write " << name << '\n';
                ++failures;
            }
            d.pm->hide();
            box->hidePopup();
            d.hide();
        }
    }
    return failures ? 1 : 0;
}
