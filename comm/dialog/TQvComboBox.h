#pragma once
#include "comm/dialog/OwnerDrawComboBox.h"

// An owner-drawn combo box whose dropped list may be wider than the box: MoveLeft pixels to
// the left and MoveRight pixels to the right of it. With MoveAuto the list is made just wide
// enough, at every drop, for the widest item text (plus 8 pixels) and never narrower than
// the box; without it an OnDropDown handler may set MoveLeft and MoveRight itself. Closing the
// list leaves the box at its own place and width.
//
// Unlike a plain owner-drawn combo box it draws no focus rectangle after the item drawing:
// the OnDrawItem handler draws its own where it wants one.
class TQvComboBox : public TOwnerDrawComboBox {
    Q_OBJECT
    Q_PROPERTY(int MoveLeft READ MoveLeft WRITE setMoveLeft)
    Q_PROPERTY(int MoveRight READ MoveRight WRITE setMoveRight)
    Q_PROPERTY(bool MoveAuto READ MoveAuto WRITE setMoveAuto)
public:
    explicit TQvComboBox(QWidget* parent = nullptr);

    int MoveLeft() const { return FMoveLeft; }
    void setMoveLeft(int v) { FMoveLeft = v; }
    int MoveRight() const { return FMoveRight; }
    void setMoveRight(int v) { FMoveRight = v; }
    bool MoveAuto() const { return FMoveAuto; }
    void setMoveAuto(bool v) { FMoveAuto = v; }

protected:
    void DropDown() override;
    QMargins DropMargins() const override { return {FMoveLeft, 0, FMoveRight, 0}; }
    bool DrawsFocusRect() const override { return false; }

private:
    int FMoveLeft = 0;
    int FMoveRight = 0;
    bool FMoveAuto = true;
};
