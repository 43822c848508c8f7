/*
 * Draws panels that fold down to their header and stacks them in a scrolling group. Changes of
 * fold state, expanded height or header height lead to updateHeight, which places the content and
 * fixes the panel's own height; the stack's layout then moves the panels below. Panels keep no
 * copy of the header height, colours or font but look them up in their group when needed, with
 * defaults when there is none. So a colour or font change in the group needs just a repaint, while
 * a new header height must be pushed to each panel.
 */
#include "CategoryPanel.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TCategoryPanel::TCategoryPanel(const QString& caption, QWidget* parent)
    : QWidget(parent)
    , FCaption(caption)
    , FContent(new QWidget(this))
{
    // Keys reach the panel after it is tabbed to; a click folds it without taking the focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateHeight();
}

int TCategoryPanel::HeaderHeight() const
{
    const TCategoryPanelGroup* g = Group();
    return g ? g->HeaderHeight() : kDefaultHeaderHeight;
}

TCategoryPanelGroup* TCategoryPanel::Group() const
{
    // The group is not the direct parent: the walk passes the stack and the scroll area's viewport
    // first.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* g = qobject_cast<TCategoryPanelGroup*>(w))
            return g;
    return nullptr;
}

void TCategoryPanel::setCaption(const QString& caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    update(HeaderRect());
}

void TCategoryPanel::setCollapsed(bool collapsed)
{
    if (collapsed == FCollapsed)
        return;
    // The signal goes out last, so a slot already sees the new height, and the check above keeps
    // it silent when nothing changes.
    FCollapsed = collapsed;
    updateHeight();
    emit collapsedChanged(collapsed);
}

void TCategoryPanel::setExpandedHeight(int height)
{
    height = std::max(height, 1);
    if (height == FExpandedHeight)
        return;
    FExpandedHeight = height;
    updateHeight();
}

void TCategoryPanel::updateHeight()
{
    const int header = HeaderHeight();
    FContent->setVisible(!FCollapsed);
    // With a height of 200 and a header of 24 the content gets 176 pixels from y = 24. With a
    // height of 10 the content gets 0 and the panel still shows its whole header.
    FContent->setGeometry(0, header, width(), std::max(FExpandedHeight - header, 0));
    setFixedHeight(FCollapsed ? header : std::max(FExpandedHeight, header));
    updateGeometry();
    update();
}

QSize TCategoryPanel::sizeHint() const
{
    const int header = HeaderHeight();
    return QSize(200, FCollapsed ? header : std::max(FExpandedHeight, header));
}

void TCategoryPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Taken from the expanded height, not from height(), which is just the header's while folded;
    // the hidden content thus keeps its full size.
    FContent->resize(width(), std::max(FExpandedHeight - HeaderHeight(), 0));
}

void TCategoryPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const TCategoryPanelGroup* g = Group();
    const QColor base = g ? g->GradientBaseColor() : QColor(0xC0, 0xC0, 0xC0);
    const QColor tip = g ? g->GradientColor() : QColor(0x80, 0x80, 0x80);
    const QRect header = HeaderRect();

    QLinearGradient grad(header.topLeft(), header.bottomLeft());
    grad.setColorAt(0, base);
    grad.setColorAt(1, tip);
    p.fillRect(header, grad);
    p.setPen(tip.darker(130));
    p.drawLine(header.bottomLeft(), header.bottomRight());

    // The chevron says what a click does: pointing down to open, up to close. It and the
    // margins grow with the header, as a zoom makes it taller.
    const double k = double(header.height()) / kDefaultHeaderHeight;
    // A header of 36 gives k = 1.5, so the margin of 14 becomes 21 and the chevron's half width 6.
    const auto px = [k](double v) { return int(std::lround(v * k)); };
    const int cx = header.right() - px(14), cy = header.center().y();
    const int w = px(4), h = px(2);
    QPolygon chevron;
    if (FCollapsed)
        chevron << QPoint(cx - w, cy - h) << QPoint(cx, cy + h) << QPoint(cx + w, cy - h);
    else
        chevron << QPoint(cx - w, cy + h) << QPoint(cx, cy - h) << QPoint(cx + w, cy + h);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.6 * k));
    p.drawPolyline(chevron);
    p.setRenderHint(QPainter::Antialiasing, false);

    QFont font = g ? g->HeaderFont() : this->font();
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    // The 28 on the right keep the caption clear of the chevron, which starts 18 from the edge at
    // the default height.
    p.drawText(header.adjusted(px(8), 0, -px(28), 0), Qt::AlignVCenter | Qt::AlignLeft, FCaption);
    if (hasFocus()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        // drawRect with a one-pixel pen reaches a pixel beyond the rectangle on the right and
        // bottom, so -3 there leaves the same gap of 2 as on the other sides.
        p.drawRect(header.adjusted(2, 2, -3, -3));
    }
    if (!FCollapsed) {
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
}

void TCategoryPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && HeaderRect().contains(event->position().toPoint())) {
        setCollapsed(!FCollapsed);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TCategoryPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        setCollapsed(!FCollapsed);
        return;
    }
    QWidget::keyPressEvent(event);
}

TCategoryPanelGroup::TCategoryPanelGroup(QWidget* parent)
    : QScrollArea(parent)
    , FStack(new QWidget)
    , FBase(0xC0, 0xC0, 0xC0)
    , FGradient(0x80, 0x80, 0x80)
{
    FHeaderFont = font();
    FHeaderFont.setBold(true);
    auto* layout = new QVBoxLayout(FStack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stack is never squeezed below its panels' heights: the group scrolls instead.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // This stretch must stay the last item: it takes up the spare height, so the panels sit at the
    // top at their own heights.
    layout->addStretch(1);
    setWidget(FStack);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the viewport's width, and so the panels', the same while
    // folding changes the total height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::StyledPanel);
}

TCategoryPanel* TCategoryPanelGroup::AddPanel(const QString& caption, int expandedHeight)
{
    // Created inside the stack, the panel finds its group at once and its first updateHeight uses
    // the group's header height.
    auto* panel = new TCategoryPanel(caption, FStack);
    panel->setExpandedHeight(expandedHeight);
    auto* layout = static_cast<QVBoxLayout*>(FStack->layout());
    // Index count - 1 is just before the stretch: 0 in an empty group, 2 when two panels are
    // there.
    layout->insertWidget(layout->count() - 1, panel);
    FPanels << panel;
    return panel;
}

void TCategoryPanelGroup::setGradientBaseColor(const QColor& c)
{
    FBase = c;
    FStack->update();
}

void TCategoryPanelGroup::setGradientColor(const QColor& c)
{
    FGradient = c;
    FStack->update();
}

void TCategoryPanelGroup::setHeaderFont(const QFont& f)
{
    FHeaderFont = f;
    FStack->update();
}

void TCategoryPanelGroup::setHeaderHeight(int height)
{
    height = std::max(height, 1);
    if (height == FHeaderHeight)
        return;
    // Stored before the loop, because each panel reads it back through Group().
    FHeaderHeight = height;
    for (TCategoryPanel* p : std::as_const(FPanels))
        p->updateHeight();
}

void TCategoryPanelGroup::ExpandAll()
{
    for (auto* p : FPanels)
        p->setCollapsed(false);
}

void TCategoryPanelGroup::CollapseAll()
{
    for (auto* p : FPanels)
        p->setCollapsed(true);
}
