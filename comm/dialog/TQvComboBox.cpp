/*
 * Sizes the dropped list from its item texts: a box 100 wide with a widest text of 130 gives
 * wanted 138 and FMoveRight 38.
 */
#include "comm/dialog/TQvComboBox.h"

#include <QFontMetrics>

#include <algorithm>

TQvComboBox::TQvComboBox(QWidget* parent) : TOwnerDrawComboBox(parent) {}

void TQvComboBox::DropDown()
{
    TOwnerDrawComboBox::DropDown();
    if (!FMoveAuto)
        return;
    const QFontMetrics fm(font());
    int wanted = width();
    for (int i = 0; i < count(); ++i)
        wanted = std::max(wanted, fm.horizontalAdvance(itemText(i)) + 8);
    FMoveLeft = 0;
    FMoveRight = std::max(0, wanted - width());
}
