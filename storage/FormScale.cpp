#include "FormScale.h"

#include "TQvStorage.h"
#include "TSkalaFormyEditForm.h"
#include "platform/Form.h"

#include <QBoxLayout>
#include <QFont>
#include <QGridLayout>
#include <QHash>
#include <QLayout>
#include <QMetaProperty>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <cmath>
#include <vector>

namespace {

TGlobalnaSkalaFormy gSkala;

struct ScaledProperty {
    QByteArray className;
    QByteArray property;
    bool sizesItself = false;
};

std::vector<ScaledProperty>& scaledProperties()
{
    // Built at the first call, so registrations made by static initialisers of other files work in
    // whatever order those run.
    static std::vector<ScaledProperty> list;
    return list;
}

struct PropertyDesign {
    QByteArray name;
    QVariant value; // int or QFont
};

struct WidgetDesign {
    // Turns null when the widget is destroyed; the pruning in SkalujFormeDo and the early return
    // in apply rely on it.
    QPointer<QWidget> widget;
    bool placed = false; // position and size are ours to scale
    QRect geometry;
    bool sized = false; // fixed sizes are ours to scale
    QSize minimum;
    QSize maximum;
    bool ownFont = false;
    QFont font;
    std::vector<PropertyDesign> properties;
};

struct LayoutDesign {
    QPointer<QLayout> layout;
    QMargins margins;
    // A spacing of -1 is left alone by applyLayout. For a grid only the two directional values are
    // filled in.
    int spacing = -1;
    int hSpacing = -1;
    int vSpacing = -1;
};

struct FormDesign {
    int percent = 100;
    double baseWidth = 0;
    double baseHeight = 0;
    QSize lastSize;  // the window's size when the last scaling was done
    QSize askedSize; // the size the last scaling asked for
    QHash<QWidget*, WidgetDesign> widgets;
    QHash<QLayout*, LayoutDesign> layouts;
    bool formOwnFont = false;
    QFont formFont;
};

QHash<const QWidget*, FormDesign>& designs()
{
    static QHash<const QWidget*, FormDesign> d;
    return d;
}

// Halves round away from zero: 25 at 50% becomes 13, and unscaling that gives 26. This is why
// values are scaled from the record and not from what is on screen.
int scaled(int v, double f) { return int(std::lround(v * f)); }
int unscaled(int v, double f) { return int(std::lround(v / f)); }

QFont scaledFont(const QFont& f0, double f)
{
    // A QFont carries either a pixel or a point size, the other reading as -1. Pixel sizes stay at
    // 1 or more because QFont refuses zero; point sizes keep their fraction.
    QFont font = f0;
    if (f0.pixelSize() > 0)
        font.setPixelSize(std::max(1, scaled(f0.pixelSize(), f)));
    else if (f0.pointSizeF() > 0)
        font.setPointSizeF(f0.pointSizeF() * f);
    return font;
}

QFont unscaledFont(const QFont& f0, double f) { return scaledFont(f0, 1.0 / f); }

// Widgets of Qt's own making (viewports, scroll bar containers) and unnamed helpers inside
// composite widgets are positioned by their owners.
bool designed(const QWidget* w)
{
    const QString n = w->objectName();
    return !n.isEmpty() && !n.startsWith(QLatin1String("qt_"));
}

// Descends into nested layouts, because a widget held by an inner layout is still a child of the
// same parent widget and is just as much placed by it.
bool layoutHolds(const QLayout* layout, const QWidget* w)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w)
            return true;
        if (item->layout() && layoutHolds(item->layout(), w))
            return true;
    }
    return false;
}

// A rule for a base class also covers derived classes. The result points into the vector, so it
// must not be kept across a later registration.
const ScaledProperty* findRule(const QWidget* w, bool sizesItselfOnly)
{
    for (const ScaledProperty& r : scaledProperties())
        if (w->inherits(r.className.constData()) && (!sizesItselfOnly || r.sizesItself))
            return &r;
    return nullptr;
}

// Here f is the scale the widget already has, not the new one: a widget 150 wide, created while
// 150% is in force, is recorded as 100.
WidgetDesign record(QWidget* w, double f)
{
    WidgetDesign d;
    d.widget = w;
    const QWidget* parent = w->parentWidget();
    const bool ownSize = findRule(w, true) != nullptr;
    // Children of a self-sizing parent lose only their position and size scaling through d.placed;
    // their minimum and maximum sizes are still recorded and scaled.
    const bool parentSizes = parent && findRule(parent, true) != nullptr;
    if (designed(w) && !ownSize) {
        d.placed = !parentSizes && !(parent && parent->layout() && layoutHolds(parent->layout(), w));
        d.geometry = QRect(unscaled(w->x(), f), unscaled(w->y(), f), unscaled(w->width(), f), unscaled(w->height(), f));
        d.sized = true;
        d.minimum = QSize(unscaled(w->minimumWidth(), f), unscaled(w->minimumHeight(), f));
        d.maximum = w->maximumSize();
        // QWIDGETSIZE_MAX means no limit. Scaled like a number, it would become a real limit at
        // 50%.
        if (d.maximum.width() < QWIDGETSIZE_MAX)
            d.maximum.setWidth(unscaled(d.maximum.width(), f));
        if (d.maximum.height() < QWIDGETSIZE_MAX)
            d.maximum.setHeight(unscaled(d.maximum.height(), f));
    }
    // Only a font set on the widget itself is recorded. Setting an inherited one would cut the
    // widget off from later font changes of its parent.
    if (designed(w) && w->testAttribute(Qt::WA_SetFont)) {
        d.ownFont = true;
        d.font = unscaledFont(w->font(), f);
    }
    // Stands outside the designed() test, so registered properties follow the scale on unnamed
    // widgets too. A property the widget lacks reads as an invalid QVariant and is skipped.
    for (const ScaledProperty& r : scaledProperties()) {
        if (!w->inherits(r.className.constData()))
            continue;
        QVariant v = w->property(r.property.constData());
        if (v.typeId() == QMetaType::Int)
            v = QVariant(unscaled(v.toInt(), f));
        else if (v.typeId() == QMetaType::QFont)
            v = QVariant(unscaledFont(v.value<QFont>(), f));
        else
            continue;
        d.properties.push_back({r.property, v});
    }
    return d;
}

// Fonts and properties go first, then the size limits, and the geometry last: setGeometry is
// clamped to the minimum and maximum, so limits of the old scale would distort the new size.
void apply(const WidgetDesign& d, double f)
{
    QWidget* w = d.widget;
    if (!w)
        return;
    if (d.ownFont)
        w->setFont(scaledFont(d.font, f));
    for (const PropertyDesign& p : d.properties) {
        if (p.value.typeId() == QMetaType::Int)
            w->setProperty(p.name.constData(), scaled(p.value.toInt(), f));
        else
            w->setProperty(p.name.constData(), scaledFont(p.value.value<QFont>(), f));
    }
    if (d.sized) {
        QSize max = d.maximum;
        if (max.width() < QWIDGETSIZE_MAX)
            max.setWidth(scaled(max.width(), f));
        if (max.height() < QWIDGETSIZE_MAX)
            max.setHeight(scaled(max.height(), f));
        w->setMinimumSize(scaled(d.minimum.width(), f), scaled(d.minimum.height(), f));
        w->setMaximumSize(max);
    }
    if (d.placed)
        w->setGeometry(scaled(d.geometry.x(), f), scaled(d.geometry.y(), f), scaled(d.geometry.width(), f),
                       scaled(d.geometry.height(), f));
}

void recordLayout(FormDesign& fd, QLayout* l, double f)
{
    LayoutDesign d;
    d.layout = l;
    const QMargins m = l->contentsMargins();
    d.margins = QMargins(unscaled(m.left(), f), unscaled(m.top(), f), unscaled(m.right(), f), unscaled(m.bottom(), f));
    // Grids need their own branch because QGridLayout::spacing() returns -1 when the horizontal
    // and vertical spacing differ.
    if (auto* g = qobject_cast<QGridLayout*>(l)) {
        d.hSpacing = g->horizontalSpacing() < 0 ? -1 : unscaled(g->horizontalSpacing(), f);
        d.vSpacing = g->verticalSpacing() < 0 ? -1 : unscaled(g->verticalSpacing(), f);
    } else {
        d.spacing = l->spacing() < 0 ? -1 : unscaled(l->spacing(), f);
    }
    fd.layouts.insert(l, d);
}

void applyLayout(const LayoutDesign& d, double f)
{
    QLayout* l = d.layout;
    if (!l)
        return;
    l->setContentsMargins(scaled(d.margins.left(), f), scaled(d.margins.top(), f), scaled(d.margins.right(), f),
                          scaled(d.margins.bottom(), f));
    if (auto* g = qobject_cast<QGridLayout*>(l)) {
        if (d.hSpacing >= 0)
            g->setHorizontalSpacing(scaled(d.hSpacing, f));
        if (d.vSpacing >= 0)
            g->setVerticalSpacing(scaled(d.vSpacing, f));
    } else if (d.spacing >= 0) {
        l->setSpacing(scaled(d.spacing, f));
    }
}

// Whether one extent of a window (its width or its height) was changed by the user since the
// last scaling rather than by the desktop. The desktop may cap the size asked for at the room
// the screen has, at once or a little later, and never makes a window larger than asked.
bool usersExtent(int now, int last, int asked, int frame, int room)
{
    if (now == last || now == asked)
        return false;
    const bool capped = now < asked && asked + frame > room;
    return !capped;
}

void raiseScaleEvents(TForm* form)
{
    for (QObject* c : form->Components())
        if (auto* s = qobject_cast<TQvStorage*>(c))
            s->ZglosZmianeSkali();
}

} // namespace

TGlobalnaSkalaFormy* const GSkalaFormy = &gSkala;

void RegisterScaledProperty(const char* className, const char* property, bool sizesItself)
{
    // The first registration of a class and property pair wins; a repeat with another sizesItself
    // changes nothing.
    for (const ScaledProperty& r : scaledProperties())
        if (r.className == className && r.property == property)
            return;
    scaledProperties().push_back({className, property, sizesItself});
}

void SkalujFormeDo(TForm* form, int percent)
{
    QWidget* top = form ? form->Widget() : nullptr;
    if (!top)
        return;
    auto& all = designs();
    auto it = all.find(top);
    if (it == all.end()) {
        it = all.insert(top, FormDesign{});
        it->baseWidth = top->width();
        it->baseHeight = top->height();
        it->lastSize = top->size();
        it->askedSize = top->size();
        it->formOwnFont = top->testAttribute(Qt::WA_SetFont);
        it->formFont = top->font();
        QObject::connect(top, &QObject::destroyed, [top] { designs().remove(top); });
    }
    FormDesign& fd = *it;
    const double was = fd.percent / 100.0;
    const double f = percent / 100.0;

    // Widgets and layouts made since the last scaling are taken as they are now, at the
    // scale in force.
    // Only what lies in this window: a dialog that has the form as its parent is a window of
    // its own, scaled (or, like the zoom dialog, never scaled) as a form of its own.
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.removeIf([top](const QWidget* w) { return w->window() != top; });
    for (QWidget* w : widgets)
        if (!fd.widgets.contains(w))
            fd.widgets.insert(w, record(w, was));
    for (auto wi = fd.widgets.begin(); wi != fd.widgets.end();)
        wi = wi->widget ? std::next(wi) : fd.widgets.erase(wi);
    QList<QLayout*> layouts = top->findChildren<QLayout*>();
    layouts.removeIf([top](const QLayout* l) { return !l->parentWidget() || l->parentWidget()->window() != top; });
    for (QLayout* l : layouts)
        if (!fd.layouts.contains(l))
            recordLayout(fd, l, was);
    for (auto li = fd.layouts.begin(); li != fd.layouts.end();)
        li = li->layout ? std::next(li) : fd.layouts.erase(li);

    // A window the user resized keeps its proportion; one the desktop made smaller than asked
    // (a window larger than the screen is capped at it) goes on from its designed size.
    const QSize frame = top->frameGeometry().size() - top->size();
    const QSize room = top->screen() ? top->screen()->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (usersExtent(top->width(), fd.lastSize.width(), fd.askedSize.width(), frame.width(), room.width()))
        fd.baseWidth = top->width() / was;
    if (usersExtent(top->height(), fd.lastSize.height(), fd.askedSize.height(), frame.height(), room.height()))
        fd.baseHeight = top->height() / was;
    fd.percent = percent;

    if (fd.formOwnFont)
        top->setFont(scaledFont(fd.formFont, f));
    for (const LayoutDesign& d : std::as_const(fd.layouts))
        applyLayout(d, f);
    // Parents before children, so a child placed by its parent's resize is placed again here.
    for (QWidget* w : widgets)
        if (fd.widgets.contains(w))
            apply(fd.widgets[w], f);
    // The window's minimum size still stems from the old scale until its layouts are redone;
    // a resize to a smaller scale would stop at it.
    for (auto it = layouts.crbegin(); it != layouts.crend(); ++it)
        (*it)->activate();
    if (form->WindowState() == TForm::wsNormal) {
        fd.askedSize = QSize(int(std::lround(fd.baseWidth * f)), int(std::lround(fd.baseHeight * f)));
        top->resize(fd.askedSize);
    }
    fd.lastSize = top->size();
}

void TGlobalnaSkalaFormy::SetSkala(quint16 v)
{
    FSkala = std::clamp<quint16>(v, TQvStorage::SkalaFormy_Min(), TQvStorage::SkalaFormy_Max());
    // A copy, because the scale events raised in the loop may open or close forms.
    const QList<TForm*> forms = TForm::Forms();
    for (auto it = forms.crbegin(); it != forms.crend(); ++it) {
        TForm* form = *it;
        // The membership test must come first: a form closed by an earlier event may be a dangling
        // pointer, which dynamic_cast must not touch.
        if (!TForm::Forms().contains(form) || dynamic_cast<TSkalaFormyEditForm*>(form))
            continue;
        SkalujFormeDo(form, FSkala);
        raiseScaleEvents(form);
    }
    FSkalaOld = FSkala;
}

void TGlobalnaSkalaFormy::SkalujOkno(TForm* f)
{
    if (!f)
        return;
    SkalujFormeDo(f, FSkala);
    raiseScaleEvents(f);
}
