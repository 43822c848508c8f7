#pragma once
#include "platform/SetType.h"

#include <QComboBox>
#include <QMargins>
#include <QPointer>

#include <functional>

class QFrame;
class QPainter;

// A drop-down-list combo box whose items are drawn by their owner, all of one fixed height
// (ItemHeight), as the port settings dialog's rows are.
//
// Drawing goes through DrawItem: the OnDrawItem handler when assigned, otherwise the item text.
// Each item is drawn on a painter prepared as the control's canvas: the control's font, its
// background colour as brush and its text colour as pen, the highlight colours for a
// selected item. The list items are drawn by an item delegate of the drop-down view, the
// selection field by paintEvent; a selection field with no item selected is filled with the
// brush and no handler is called. After the handler, a focused item gets the style's focus
// rectangle unless a subclass turns that off (TQvComboBox does); the style's own focus frame of
// the box is never drawn, since the selection field shows the focus.
//
// The list drops below the box (above it when only there is room), as wide as the box plus
// DropMargins() on either side and as high as the visible items (DropDownCount at most, one
// item height when the box is empty).
// The list view is the box's own (setView is not for these boxes: the drawing sits on the view).
// OnDropDown is raised before the list is placed, OnCloseUp after it has gone, however it
// was closed. OnEnter and OnExit follow the focus of the form: the list's own window taking
// the focus while it is dropped does not count.
class TOwnerDrawComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)
    Q_PROPERTY(int DropDownCount READ DropDownCount WRITE setDropDownCount)
public:
    enum TOwnerDrawStateItem {
        odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault, odHotLight,
        odInactive, odNoAccel, odNoFocusRect, odReserved1, odReserved2, odComboBoxEdit
    };
    Q_ENUM(TOwnerDrawStateItem)
    using TOwnerDrawState = platform::TSet<TOwnerDrawStateItem>;

    using TNotifyEvent = std::function<void(QObject* Sender)>;
    // Index −1 never reaches the handler; Canvas is prepared as described above.
    using TDrawItemEvent = std::function<void(TOwnerDrawComboBox* Control, QPainter& Canvas, int Index,
                                              const QRect& Rect, TOwnerDrawState State)>;

    explicit TOwnerDrawComboBox(QWidget* parent = nullptr);
    ~TOwnerDrawComboBox() override;

    int ItemHeight() const { return FItemHeight; }
    void setItemHeight(int v);
    int DropDownCount() const { return maxVisibleItems(); }
    void setDropDownCount(int v) { setMaxVisibleItems(v); }

    // Whether the list is dropped now.
    bool DroppedDown() const;
    // The window that shows the dropped list (the empty-list stand-in for an empty box);
    // null when nothing is dropped.
    QWidget* DropDownWindow() const;

    void showPopup() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    TNotifyEvent OnDropDown;
    TNotifyEvent OnCloseUp;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TDrawItemEvent OnDrawItem;

    // Draws one item (Index ≥ 0) or the empty selection field (Index −1) as the owner-draw
    // request of the window system would: canvas set-up, the item drawing, the focus rectangle.
    void PaintItem(QPainter& painter, int Index, const QRect& Rect, TOwnerDrawState State);

protected:
    // Raises OnDropDown; called first whenever the list is about to drop.
    virtual void DropDown();
    // How far the dropped list reaches beyond the box on the left and on the right.
    virtual QMargins DropMargins() const { return {}; }
    // Whether a focused item gets the style's focus rectangle after it is drawn.
    virtual bool DrawsFocusRect() const { return true; }
    // The item drawing: OnDrawItem when assigned, else the item's text.
    virtual void DrawItem(QPainter& Canvas, int Index, const QRect& Rect, TOwnerDrawState State);

    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect DropGeometry(int rows, int chrome) const;
    void CloseUp();
    void Leave();

    int FItemHeight = 16;
    QPointer<QWidget> FContainer; // the framework's popup holding the list view
    QFrame* FEmptyDrop = nullptr;  // shown instead of it for an empty box
    bool FEntered = false;         // OnEnter raised, OnExit not yet
};
