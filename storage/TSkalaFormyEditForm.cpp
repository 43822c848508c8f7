/*
 * Builds a dialog whose slider counts in steps of ten percent and passes each move on to the store
 * given to Ustaw(). The presets only set the slider, so every change of zoom by the user takes the
 * one path through valueChanged and tbSkalaChange(). Ustaw() must run before the dialog is shown:
 * it remembers the zoom for bbAnulujClick(), sets the slider's range and clears FStarting, which
 * blocks tbSkalaChange() until then. Enter and Escape are caught ahead of the controls and turned
 * into clicks on the two buttons.
 */
#include "TSkalaFormyEditForm.h"

#include "TQvStorage.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

namespace {

// A bevel that shows only its top edge: a separating line.
class TopLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A darker line directly above a lighter one looks like a groove. Only the top two rows are
    // painted; the rest of the widget's height stays empty.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(0, 0, width() - 1, 0);
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(0, 1, width() - 1, 1);
    }
};

// The families are tried in order, for systems without the first one. The size is in pixels, not
// points, so that the text keeps fitting the fixed pixel geometry at any screen density.
QFont tahoma(int pixels, bool bold = false)
{
    QFont f;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

} // namespace

TSkalaFormyEditForm::TSkalaFormyEditForm(QWidget* parent)
    : TDialogForm(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("SkalaFormyEditForm"));
    setWindowTitle(QStringLiteral("Skalowanie formy"));
    setFont(tahoma(13));
    // Children are placed by absolute pixels within this size: the button row starts at 164 and is
    // 25 high, which ends exactly at 189. Moving a control means checking these sums by hand.
    setFixedSize(273, 189);

    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Plain);
    Panel1 = panel;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 273, 161);

    Label3 = new QLabel(QStringLiteral("Ustaw skalę powiększenia okien programu:"), Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(8, 8, 257, 21);

    tbSkala = new QSlider(Qt::Horizontal, Panel1);
    tbSkala->setObjectName(QStringLiteral("tbSkala"));
    tbSkala->setGeometry(8, 32, 201, 33);
    tbSkala->setTickPosition(QSlider::TicksBelow);
    // One slider unit is ten percent, so a page step of 1 moves no further than an arrow key does;
    // Qt's default of 10 would jump by 100 percent.
    tbSkala->setPageStep(1);
    // Connected before the range is set, so the range calls in Ustaw() can fire it; FStarting
    // keeps those from reaching the store.
    connect(tbSkala, &QSlider::valueChanged, this, [this] { tbSkalaChange(); });

    lSkala = new QLabel(Panel1);
    lSkala->setObjectName(QStringLiteral("lSkala"));
    lSkala->setGeometry(216, 32, 49, 33);
    lSkala->setFont(tahoma(13, true));
    lSkala->setAlignment(Qt::AlignCenter);

    Bevel1 = new TopLine(Panel1);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(4, 70, 261, 9);

    // The percentage serves as caption and as the "Tag" property, from which bb50Click() reads it;
    // all three presets share that handler.
    const auto preset = [this](const char* name, int x, int tag) {
        auto* b = new QPushButton(QStringLiteral("%1%").arg(tag), Panel1);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 76, 57, 25);
        b->setProperty("Tag", tag);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, b] { bb50Click(b); });
        return b;
    };
    bb50 = preset("bb50", 96, 50);
    bb100 = preset("bb100", 152, 100);
    bb200 = preset("bb200", 208, 200);

    Label1 = new QLabel(QStringLiteral("Uruchom program ponownie jeśli nie wszystkie elementy graficzne zostały "
                                       "poprawnie przeskalowane."),
                        Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 104, 257, 49);
    Label1->setFont(tahoma(13, true));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(red);

    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setGeometry(122, 164, 75, 25);
    connect(bbOK, &QPushButton::clicked, this, [this] { bbOKClick(); });
    bbAnuluj = new QPushButton(QStringLiteral("Anuluj"), this);
    bbAnuluj->setObjectName(QStringLiteral("bbAnuluj"));
    bbAnuluj->setGeometry(198, 164, 75, 25);
    bbAnuluj->setAutoDefault(false);
    connect(bbAnuluj, &QPushButton::clicked, this, [this] { bbAnulujClick(); });

    setTabOrder(tbSkala, bb50);
    setTabOrder(bb50, bb100);
    setTabOrder(bb100, bb200);
    setTabOrder(bb200, bbOK);
    setTabOrder(bbOK, bbAnuluj);

    // Any control added to the dialog that can take the focus belongs in this list, or it would
    // get Enter and Escape itself.
    for (QObject* c : {static_cast<QObject*>(Panel1), static_cast<QObject*>(Label3), static_cast<QObject*>(tbSkala),
                       static_cast<QObject*>(lSkala), static_cast<QObject*>(Bevel1), static_cast<QObject*>(bb50),
                       static_cast<QObject*>(bb100), static_cast<QObject*>(bb200), static_cast<QObject*>(Label1),
                       static_cast<QObject*>(bbOK), static_cast<QObject*>(bbAnuluj)}) {
        InsertComponent(c);
        // The dialog sees Enter and Escape before any of its controls does.
        c->installEventFilter(this);
    }
    FormCreate();
}

void TSkalaFormyEditForm::FormCreate()
{
    FStarting = true;
    FQvStor = nullptr;
}

void TSkalaFormyEditForm::Ustaw(TQvStorage* AQvStor)
{
    // The exact zoom is kept for cancelling, while the slider shows whole tens: 125 / 10 gives 12
    // and so "120%". The store stays at 125 until the user moves the slider. Without a store the
    // dialog starts at 100.
    FQvStor = AQvStor;
    FSkalaOld = AQvStor ? AQvStor->SkalaFormy() : 100;
    FStarting = true;
    // The limits 50 and 400 become 5 and 40. Setting them may shift the slider's value and raise
    // its signal, hence FStarting around these lines.
    tbSkala->setMaximum(TQvStorage::SkalaFormy_Max() / 10);
    tbSkala->setMinimum(TQvStorage::SkalaFormy_Min() / 10);
    tbSkala->setValue(FSkalaOld / 10);
    FStarting = false;
    // The label has to be set by hand here, because the handler was muted while the value changed.
    PokazSkale();
}

void TSkalaFormyEditForm::PokazSkale() { lSkala->setText(QString::asprintf("%d%%", tbSkala->value() * 10)); }

void TSkalaFormyEditForm::tbSkalaChange()
{
    if (FStarting)
        return;
    PokazSkale();
    // The store gets the new zoom at once. One that is not the main store ignores it, and then
    // only the label follows the slider.
    if (FQvStor)
        FQvStor->SetSkalaFormy(quint16(tbSkala->value() * 10));
}

// A tag of 200 sets the slider to 20; the slider's signal then updates the label and the store.
void TSkalaFormyEditForm::bb50Click(QPushButton* sender) { tbSkala->setValue(sender->property("Tag").toInt() / 10); }

// Nothing is applied here, since the store already holds the chosen zoom.
void TSkalaFormyEditForm::bbOKClick() { done(QDialog::Accepted); }

void TSkalaFormyEditForm::bbAnulujClick()
{
    // Undoes the live changes before the dialog ends, with the remembered value and not a rounded
    // one.
    if (FQvStor)
        FQvStor->SetSkalaFormy(FSkalaOld);
    done(QDialog::Rejected);
}

// Goes through click(), so a key press takes the same way as the mouse, the button's signal
// included.
void TSkalaFormyEditForm::FormKeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        bbOK->click();
    else if (key == Qt::Key_Escape)
        bbAnuluj->click();
}

bool TSkalaFormyEditForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            FormKeyDown(key);
            // Reported as handled, so the control never sees the key. Enter therefore means OK
            // even with the focus on bbAnuluj or on a preset.
            return true;
        }
    }
    return TDialogForm::eventFilter(watched, event);
}

// Covers keys that arrive at the dialog itself, for which no filter is installed. Left to QDialog,
// Escape would reject without bbAnulujClick() and so leave the changed zoom in force.
void TSkalaFormyEditForm::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        FormKeyDown(key);
        return;
    }
    TDialogForm::keyPressEvent(event);
}
