#include "comm/dialog/OwnerDrawComboBox.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStyleFactory>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>

namespace {

using TOwnerDrawState = TOwnerDrawComboBox::TOwnerDrawState;

// Hands the drawing of the dropped list's items to the combo box, at its fixed item height.
class ItemDrawer : public QAbstractItemDelegate {
public:
    explicit ItemDrawer(TOwnerDrawComboBox* combo) : QAbstractItemDelegate(combo), combo_(combo) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TOwnerDrawState state;
        if (option.state & QStyle::State_Selected)
            state.include(TOwnerDrawComboBox::odSelected);
        if (option.state & QStyle::State_HasFocus)
            state.include(TOwnerDrawComboBox::odFocused);
        if (!(option.state & QStyle::State_Enabled)) {
            state.include(TOwnerDrawComboBox::odDisabled);
            state.include(TOwnerDrawComboBox::odGrayed);
        }
        combo_->PaintItem(*painter, index.row(), option.rect, state);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const QFontMetrics fm(combo_->font());
        return {fm.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 4, combo_->ItemHeight()};
    }

private:
    TOwnerDrawComboBox* combo_;
};

// What drops for a box without items: an empty list of one item's height. The framework's
// own popup never opens for an empty box.
class EmptyDrop : public QFrame {
public:
    explicit EmptyDrop(QWidget* combo) : QFrame(combo, Qt::Popup)
    {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
        setBackgroundRole(QPalette::Base);
        setAutoFillBackground(true);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_F4:
        case Qt::Key_Space:
            close();
            return;
        case Qt::Key_Up:
            if (e->modifiers() & Qt::AltModifier) {
                close();
                return;
            }
            break;
        default:
            break;
        }
        QFrame::keyPressEvent(e);
    }
};

// The list drops as a plain list with a scroll bar, below the box, whatever the style: some
// styles would show it as a menu laid over the box, with scroll arrows instead of a bar.
class DropListStyle : public QProxyStyle {
    Q_OBJECT
public:
    // One per style the boxes are made with, shared by them and freed with the application.
    static QStyle* For(QStyle* current)
    {
        if (qobject_cast<DropListStyle*>(current))
            return current;
        const QString name = current->name();
        for (QObject* o : QCoreApplication::instance()->children()) {
            if (auto* s = qobject_cast<DropListStyle*>(o); s && s->name_ == name)
                return s;
        }
        QStyle* base = QStyleFactory::create(name);
        if (!base)
            return nullptr;
        auto* s = new DropListStyle(base, name);
        s->setParent(QCoreApplication::instance());
        return s;
    }


    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        switch (hint) {
        case SH_ComboBox_Popup:
            return 0;
        case SH_ComboBox_ListMouseTracking:
            return 1;
        default:
            return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    }

private:
    DropListStyle(QStyle* base, const QString& name) : QProxyStyle(base), name_(name) {}

    QString name_;
};

} // namespace

TOwnerDrawComboBox::TOwnerDrawComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    if (QStyle* s = DropListStyle::For(style()))
        setStyle(s);
    setMaxVisibleItems(8);
    view()->setItemDelegate(new ItemDrawer(this));
    view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view's parent is the framework's popup; its hiding is the close-up, whichever way
    // the list was closed (a choice, Escape, a click outside).
    FContainer = view()->parentWidget();
    if (FContainer)
        FContainer->installEventFilter(this);
}

TOwnerDrawComboBox::~TOwnerDrawComboBox()
{
    if (FContainer)
        FContainer->removeEventFilter(this);
}

void TOwnerDrawComboBox::setItemHeight(int v)
{
    v = std::max(v, 1);
    if (v == FItemHeight)
        return;
    FItemHeight = v;
    view()->doItemsLayout();
    updateGeometry();
    update();
}

bool TOwnerDrawComboBox::DroppedDown() const { return DropDownWindow() != nullptr; }

QWidget* TOwnerDrawComboBox::DropDownWindow() const
{
    if (FContainer && FContainer->isVisible())
        return FContainer;
    if (FEmptyDrop && FEmptyDrop->isVisible())
        return FEmptyDrop;
    return nullptr;
}

void TOwnerDrawComboBox::DropDown()
{
    if (OnDropDown)
        OnDropDown(this);
}

QRect TOwnerDrawComboBox::DropGeometry(int rows, int chrome) const
{
    const QMargins m = DropMargins();
    const QPoint below = mapToGlobal(QPoint(0, height()));
    QRect r(below.x() - m.left(), below.y(), width() + m.left() + m.right(),
            std::max(rows, 1) * FItemHeight + chrome);
    // Like the system's lists: drop upwards when there is no room below but room above.
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        const int above = mapToGlobal(QPoint(0, 0)).y();
        if (r.bottom() > avail.bottom() && above - avail.top() >= r.height())
            r.moveBottom(above - 1);
    }
    return r;
}

void TOwnerDrawComboBox::showPopup()
{
    if (DroppedDown())
        return;
    DropDown();
    const int rows = std::min(count(), maxVisibleItems());
    if (count() == 0) {
        if (!FEmptyDrop) {
            FEmptyDrop = new EmptyDrop(this);
            FEmptyDrop->installEventFilter(this);
        }
        FEmptyDrop->setGeometry(DropGeometry(0, 2 * FEmptyDrop->frameWidth()));
        FEmptyDrop->show();
        update();
        return;
    }
    QComboBox::showPopup();
    if (!FContainer || !FContainer->isVisible())
        return;
    // Whatever the framework placed around the list (frames, margins) stays; the list area
    // itself gets exactly the visible rows.
    const int chrome = FContainer->height() - view()->viewport()->height();
    FContainer->setGeometry(DropGeometry(rows, chrome));
    view()->scrollTo(view()->currentIndex());
    update();
}

void TOwnerDrawComboBox::CloseUp()
{
    update();
    // A click elsewhere closes the list and gives the focus straight to another control.
    QTimer::singleShot(0, this, [this] {
        if (FEntered && !hasFocus() && !DroppedDown())
            Leave();
    });
    if (OnCloseUp)
        OnCloseUp(this);
}

bool TOwnerDrawComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && !static_cast<QHideEvent*>(event)->spontaneous()
        && (watched == FContainer || (FEmptyDrop && watched == FEmptyDrop)))
        CloseUp();
    return QComboBox::eventFilter(watched, event);
}

// While the list is dropped the focus sits in the list's window; for the form the box keeps
// it, so dropping and closing the list neither enters nor leaves the box.
void TOwnerDrawComboBox::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    if (!FEntered) {
        FEntered = true;
        if (OnEnter)
            OnEnter(this);
    }
}

void TOwnerDrawComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason && !DroppedDown())
        Leave();
}

void TOwnerDrawComboBox::Leave()
{
    if (!FEntered)
        return;
    FEntered = false;
    if (OnExit)
        OnExit(this);
}

QSize TOwnerDrawComboBox::sizeHint() const
{
    // A drop-down list box is its item height plus the frame of the selection field.
    return {QComboBox::sizeHint().width(), FItemHeight + 6};
}

QSize TOwnerDrawComboBox::minimumSizeHint() const
{
    return {QComboBox::minimumSizeHint().width(), FItemHeight + 6};
}

void TOwnerDrawComboBox::DrawItem(QPainter& Canvas, int Index, const QRect& Rect, TOwnerDrawState State)
{
    if (OnDrawItem) {
        OnDrawItem(this, Canvas, Index, Rect, State);
        return;
    }
    Canvas.fillRect(Rect, Canvas.brush());
    Canvas.drawText(Rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    itemText(Index));
}

void TOwnerDrawComboBox::PaintItem(QPainter& painter, int Index, const QRect& Rect, TOwnerDrawState State)
{
    painter.save();
    painter.setClipRect(Rect, Qt::IntersectClip);
    painter.setFont(font());
    QColor brush = palette().color(QPalette::Base);
    QColor pen = palette().color(QPalette::Text);
    if (Index >= 0 && State.contains(odSelected)) {
        brush = palette().color(QPalette::Highlight);
        pen = palette().color(QPalette::HighlightedText);
    }
    painter.setBrush(brush);
    painter.setPen(pen);
    if (Index < 0)
        painter.fillRect(Rect, brush);
    else
        DrawItem(painter, Index, Rect, State);
    painter.restore();

    if (DrawsFocusRect() && State.contains(odFocused)) {
        QStyleOptionFocusRect fr;
        fr.initFrom(this);
        fr.rect = Rect;
        fr.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
        fr.backgroundColor = brush;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &painter, this);
    }
}

void TOwnerDrawComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The selection field shows the focus; the style's own focus frame would come on top.
    opt.state &= ~QStyle::State_HasFocus;
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);

    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    TOwnerDrawState state{odComboBoxEdit};
    if (hasFocus()) {
        state.include(odSelected);
        state.include(odFocused);
    }
    if (!isEnabled()) {
        state.include(odDisabled);
        state.include(odGrayed);
    }
    PaintItem(p, currentIndex(), field, state);
}

#include "OwnerDrawComboBox.moc"
