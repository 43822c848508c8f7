#pragma once
#include <QIcon>
#include <QPixmap>

class QPainter;
class QPoint;

// The pictures of the port settings dialog, drawn here rather than loaded: the port-kind
// icons of the port list and the glyphs of its small buttons. Every picture is designed on a
// 16 × 16 grid and drawn for the size it is shown at, so it stays crisp at any form scale and
// device pixel ratio.

// Indexes of the port-kind icons, as the port list stores them.
enum TPortIkona {
    piBluetooth = 0,    // COM port over Bluetooth
    piModem = 1,        // COM port of a modem
    piBrakPortu = 2,    // an item that names no port found (the stored port is absent)
    piNull = 3,         // the placeholder port
    piSzeregowy = 4,    // plain serial COM port
    piUsb = 5,          // USB COM port, and an FTDI device that is free
    piUsbZajety = 6,    // FTDI device that another program has open
};
inline constexpr int PortIconCount = 7;

// The icon at 16 × scale logical pixels with the given device pixel ratio, transparent around
// the drawing. A null pixmap for an index outside 0 to PortIconCount − 1, and for a scale that
// is not positive or would make the icon larger than 1024 device pixels.
QPixmap PortIcon(int index, qreal scale = 1.0, qreal devicePixelRatio = 1.0);

// Draws the icon with its top left corner at topLeft, at the painter's device pixel ratio.
// Nothing for an index out of range.
void DrawPortIcon(QPainter& painter, const QPoint& topLeft, int index, qreal scale = 1.0);

// The glyphs of the dialog's buttons: port search, add, edit and delete a baud rate. Each icon
// holds the picture at the usual sizes from 16 to 64 pixels; the disabled look is derived from
// them.
QIcon GlyphSearch();
QIcon GlyphAdd();
QIcon GlyphEdit();
QIcon GlyphDelete();
