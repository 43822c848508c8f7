// Draws a gallery of the LED and the gradient label into a PNG file.
//
//   QT_QPA_PLATFORM=offscreen sdt_gallery [output.png]      (default: gallery.png)

#include "controls/Colors.h"
#include "controls/Led.h"
#include "controls/QvLabel.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextStream>
#include <QWidget>

#include <functional>

using namespace controls;

namespace {

constexpr int kMargin = 16;
constexpr int kCellW = 96;
// Nine cells and two margins: 896 pixels.
constexpr int kPageW = kMargin * 2 + kCellW * 9;

// Places the controls of the page row by row, each in a cell with a small caption below.
class Strona {
public:
    // The page becomes the parent of the placed widgets and deletes them, so it has to outlive
    // this object's calls.
    explicit Strona(QWidget* page) : page_(page) {}

    void Naglowek(const QString& text)
    {
        // Closes the row above and adds a gap of 14, but only if that row held something. The
        // first heading lands at y = 2 and its row at 28; a tallest LED of 50 makes that row 84
        // high, so the next heading is at 28 + 84 + 14 = 126.
        y_ += rowH_ + (rowH_ ? 14 : 0);
        rowH_ = 0;
        x_ = kMargin;
        auto* l = new QLabel(text, page_);
        QFont f = l->font();
        f.setPointSize(11);
        f.setBold(true);
        l->setFont(f);
        l->setGeometry(kMargin, y_, kPageW - 2 * kMargin, 22);
        y_ += 26;
    }

    // Puts w (already sized) into the next cell of the current row, centred in the cell.
    template <class W>
    W* Dodaj(W* w, const QString& caption, int cells = 1)
    {
        const int cellW = kCellW * cells;
        // Wraps when the cell would pass the right margin. Nine single cells end at 16 + 864 = 880
        // and still fit; a tenth would end at 976 and goes to a new row.
        if (x_ + cellW > kPageW - kMargin + 1)
            NowyWiersz();
        // Takes ownership through the parent. This comes before the move because setParent resets
        // the position to (0, 0).
        w->setParent(page_);
        // Widgets are centred across the cell but aligned at the top, so the captions in a row
        // stand at different heights when the widgets differ in height.
        w->move(x_ + (cellW - w->width()) / 2, y_);
        auto* c = new QLabel(caption, page_);
        QFont f = c->font();
        f.setPointSize(7);
        c->setFont(f);
        c->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        c->setWordWrap(true);
        c->setGeometry(x_ + 2, y_ + w->height() + 4, cellW - 4, 28);
        // 4 pixels above the caption, 28 for the caption and 2 below it make 34. The tallest
        // widget decides: a 25-pixel LED asks for 59.
        rowH_ = std::max(rowH_, w->height() + 34);
        x_ += cellW;
        return w;
    }

    // Ends the row with a 6-pixel gap, less than the 14 before a heading. Clearing rowH_ keeps the
    // height from being added twice.
    void NowyWiersz()
    {
        y_ += rowH_ + 6;
        rowH_ = 0;
        x_ = kMargin;
    }

    // The page height needed so far, including the row still open. Valid as the final height only
    // after the last Dodaj.
    int Wysokosc() const { return y_ + rowH_ + kMargin; }

private:
    // x_ and y_ are the top left corner of the next cell; rowH_ is the height of the open row, 0
    // while it is empty.
    QWidget* page_;
    int x_ = kMargin;
    int y_ = kMargin - 14;
    int rowH_ = 0;
};

// Returns an LED without a parent; the caller must place it with Dodaj or give it a parent. Setup
// runs last, so it can override the shape and size set here.
TLed* Led(TLed::TKsztalt ksztalt, int w, int h, const std::function<void(TLed&)>& setup = {})
{
    auto* led = new TLed;
    led->setKsztalt(ksztalt);
    led->resize(w, h);
    // Calling an empty std::function throws, and the default argument is an empty one.
    if (setup)
        setup(*led);
    return led;
}

// Like Led, but setup is called without a check and must not be empty; a label with plain defaults
// passes a lambda that does nothing. The 9-point font is set first so setup can replace it.
TQvLabel* Label(const QString& text, int w, int h, const std::function<void(TQvLabel&)>& setup)
{
    auto* l = new TQvLabel;
    l->setText(text);
    l->resize(w, h);
    QFont f = l->font();
    f.setPointSize(9);
    l->setFont(f);
    setup(*l);
    return l;
}

// A nearest-neighbour enlargement, so single pixels of the drawing can be seen.
class Powiekszenie : public QWidget {
public:
    // The source is not owned and must already have its size, since the enlargement takes its own
    // size from it once. It must still exist whenever this widget is painted.
    Powiekszenie(QWidget* source, int scale) : source_(source)
    {
        resize(source->width() * scale, source->height() * scale);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QImage img(source_->size(), QImage::Format_RGB32);
        // The image starts with undefined pixels, and the source may leave some untouched. The
        // colour is that of the page, inherited through the parent.
        img.fill(palette().color(QPalette::Window));
        // With no flags set, render draws neither the window background nor the children, so the
        // fill above stays visible around the shape.
        source_->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
        QPainter p(this);
        p.drawImage(rect(), img.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }

private:
    QWidget* source_;
};

// A checker pattern behind the transparent labels shows what shines through.
class Szachownica : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Squares of 8 pixels, alternating from white at the origin: (8, 0) gives 1 and is grey,
        // (8, 8) gives 2 and is white again.
        for (int y = 0; y < height(); y += 8)
            for (int x = 0; x < width(); x += 8)
                p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(220, 220, 220) : clWhite);
    }
};

// A gradient helper's output shown as an image.
class Obrazek : public QWidget {
public:
    // Keeps its own QImage, so the caller's local image may be gone by the time the page is
    // rendered.
    explicit Obrazek(const QImage& img) : img_(img) { resize(img.size()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, img_);
    }

private:
    QImage img_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery.png");

    QWidget page;
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    // Only the window colour is fixed here; the other roles, such as Button used by the gradients,
    // still come from the application's palette.
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    page.setPalette(pal);
    Strona s(&page);

    // --- LED shapes ---------------------------------------------------------------
    s.Naglowek("TLed: kształty (włączony / wyłączony)");
    const struct {
        TLed::TKsztalt k;
        const char* name;
        int w, h;
    } ksztalty[] = {{TLed::ksKolo, "ksKolo", 25, 25},
                    {TLed::ksProstokat, "ksProstokat", 30, 25},
                    {TLed::ksOwal, "ksOwal", 40, 25},
                    {TLed::ksZProstokat, "ksZProstokat", 40, 25}};
    // Four shapes in two states take eight cells, and the large LED after them fills the ninth, so
    // this section is exactly one row.
    for (const auto& k : ksztalty) {
        for (bool on : {true, false}) {
            s.Dodaj(Led(k.k, k.w, k.h, [on](TLed& l) { l.setChecked(on); }),
                    QString("%1\n%2").arg(k.name, on ? "Checked" : "wyłączony"));
        }
    }
    s.Dodaj(Led(TLed::ksKolo, 50, 50, [](TLed& l) {
                // The changes are made in order on one object before it is placed, so the page
                // shows only the final state.
                l.setChecked(true);
                l.setGranicaX(8);
                l.setGranicaY(8);
            }),
            "ksKolo 50 × 50");

    // --- LED states ---------------------------------------------------------------
    s.Naglowek("TLed: stany i ustawienia");
    s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) { l.setChecked(true); }), "ColorOn1");
    s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) {
                l.setChecked(true);
                // Moves the LED to its second phase by a direct call; no timer could do it,
                // because main never starts the event loop.
                l.MignijRaz();
            }),
            "ColorOn2\n(druga faza)");
    s.Dodaj(Led(TLed::ksKolo, 25, 25), "ColorOff1");
    s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) { l.MignijRaz(); }), "ColorOff2\n(druga faza)");
    s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) {
                l.setChecked(true);
                l.setEnabled(false);
            }),
            "wyłączony\n(ColorDisabled)");
    s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) {
                l.setChecked(true);
                l.setRysujCien(false);
            }),
            "RysujCien\n= false");
    s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) {
                l.setChecked(true);
                l.setRysujLuk(false);
            }),
            "RysujLuk\n= false");
    s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) {
                l.setChecked(true);
                l.setGrObwodu(2);
                l.setGrCienia(2);
            }),
            "GrObwodu 2\nGrCienia 2");
    s.Dodaj(Led(TLed::ksZProstokat, 40, 25, [](TLed& l) {
                l.setColorOn1(clYellow);
                l.setKolorObwodu(clNavy);
                l.setKolorLuku(clWhite);
                l.setChecked(true);
            }),
            "własne kolory");

    // --- Chain -----------------------------------------------------------------------
    s.Naglowek("TLed: łańcuch LedSLAVE po jednym kroku migania (główny, podrzędne)");
    auto* master = s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) { l.setObjectName("LedA"); }),
                           "LedA (główny)\nwyłączony");
    auto* slave1 = s.Dodaj(Led(TLed::ksKolo, 25, 25, [](TLed& l) {
                               l.setObjectName("LedB");
                               l.setChecked(true);
                           }),
                           "LedB\nwłączony");
    auto* slave2 = s.Dodaj(Led(TLed::ksProstokat, 30, 25, [](TLed& l) {
                               l.setObjectName("LedC");
                               l.setChecked(true);
                           }),
                           "LedC\nwłączony");
    // Both links are set before the step, so the chain LedA, LedB, LedC is complete when the blink
    // is advanced.
    master->setLedSLAVE(slave1);
    slave1->setLedSLAVE(slave2);
    master->setMigaj(true);
    // The step is called by hand, since timers do not fire without an event loop.
    master->KrokMigania();
    master->setMigaj(false); // the timer would end the blink on its next tick

    auto* zoomSrc = Led(TLed::ksKolo, 25, 25, [](TLed& l) { l.setChecked(true); });
    auto* zoomSrc2 = Led(TLed::ksZProstokat, 40, 25, [](TLed& l) { l.setChecked(false); });
    // The sources need an owner but no cell. Parented to the page, they live until it is
    // destroyed, which is after the enlargements are painted.
    zoomSrc->setParent(&page);
    zoomSrc2->setParent(&page);
    // An explicit hide keeps the sources out of the page's rendering, where they would appear in
    // the top left corner. Rendering them directly from Powiekszenie still works.
    zoomSrc->hide();
    zoomSrc2->hide();
    // Two cells are needed: 25 × 4 = 100 is already wider than a cell of 96, and 40 × 4 = 160 fits
    // in 192.
    s.Dodaj(new Powiekszenie(zoomSrc, 4), "ksKolo × 4", 2);
    s.Dodaj(new Powiekszenie(zoomSrc2, 4), "ksZProstokat × 4", 2);

    // --- Gradient helper ---------------------------------------------------------
    s.Naglowek("Gradienty (pomocnicze funkcje bitmap)");
    {
        QImage g4(60, 4, QImage::Format_RGB32);
        DZ_GradientPionowy(g4, clBlack, clWhite);
        // Each of the 4 rows becomes a band 10 pixels high. The caption's values are steps of 255
        // / 4 rounded, 0, 63.75, 127.5 and 191.25, so full white is not reached.
        s.Dodaj(new Obrazek(g4.scaled(60, 40, Qt::IgnoreAspectRatio, Qt::FastTransformation)),
                "pionowy, 4 wiersze\n0, 64, 128, 191");
        QImage rb(80, 40, QImage::Format_RGB32);
        DZ_GradientPoziomy(rb, ColorFromBGR(255), clBlack);
        s.Dodaj(new Obrazek(rb), "poziomy\nczerwony → czarny");
        QImage rl(80, 40, QImage::Format_RGB32);
        // 255 is 0x0000FF and 65280 is 0x00FF00. In BGR order the low byte is red and the middle
        // one green, so this runs from red to green.
        DZ_GradientPoziomy(rl, ColorFromBGR(255), ColorFromBGR(65280));
        s.Dodaj(new Obrazek(rl), "poziomy\n255 → 65280");
        QImage gb(80, 40, QImage::Format_RGB32);
        DZ_GradientPionowy(gb, clGray, page.palette().color(QPalette::Button));
        s.Dodaj(new Obrazek(gb), "pionowy gray →\nbutton face");
    }

    // --- Gradient label ------------------------------------------------------------
    s.Naglowek("TQvLabel: tło i litery");
    s.Dodaj(Label("Transmisja", 280, 21,
                  [&](TQvLabel& l) {
                      l.setKolorTla1(clGray);
                      // The label has no parent yet and cannot inherit from the page. The page
                      // changes only the Window role, so its Button colour is not affected by
                      // that.
                      l.setKolorTla2(l.palette().color(QPalette::Button));
                      l.setTypGradientuTla(TQvLabel::tgPionowy);
                      QFont f("Tahoma");
                      f.setPointSize(9);
                      f.setBold(true);
                      l.setFont(f);
                      // palette() gives a constant reference, so the colour is changed in a copy
                      // and set back.
                      QPalette p = l.palette();
                      p.setColor(QPalette::WindowText, clNavy);
                      l.setPalette(p);
                  }),
            "okno główne: tgPionowy gray → button face, granatowy pogrubiony", 3);
    s.Dodaj(Label("Domyślny", 180, 24, [](TQvLabel&) {}),
            "domyślny: tgPoziomy 255 → 65280", 2);
    s.Dodaj(Label("tgBrak", 180, 24, [](TQvLabel& l) { l.setTypGradientuTla(TQvLabel::tgBrak); }),
            "tgBrak: KolorTla1", 2);
    s.NowyWiersz();
    s.Dodaj(Label("Litery z gradientem", 280, 40,
                  [](TQvLabel& l) {
                      QFont f = l.font();
                      f.setPointSize(16);
                      f.setBold(true);
                      l.setFont(f);
                      l.setKolorTla1(clNavy);
                      l.setKolorTla2(clBlack);
                      l.setTypGradientuTla(TQvLabel::tgPionowy);
                      l.setKolorLiter1(clYellow);
                      l.setKolorLiter2(clRed);
                      l.setTypGradientuLiter(TQvLabel::tgPoziomy);
                      l.setAlignment(TQvLabel::taCenter);
                      l.setLayout(TQvLabel::tlCenter);
                  }),
            "litery tgPoziomy żółty → czerwony na tle tgPionowy", 3);
    s.Dodaj(Label("Pionowe litery", 180, 40,
                  [](TQvLabel& l) {
                      QFont f = l.font();
                      f.setPointSize(16);
                      f.setBold(true);
                      l.setFont(f);
                      l.setKolorTla1(clSilver);
                      l.setTypGradientuTla(TQvLabel::tgBrak);
                      l.setKolorLiter1(clBlue);
                      l.setKolorLiter2(clAqua);
                      l.setTypGradientuLiter(TQvLabel::tgPionowy);
                      l.setAlignment(TQvLabel::taCenter);
                      l.setLayout(TQvLabel::tlCenter);
                  }),
            "litery tgPionowy", 2);
    {
        auto* tlo = new Szachownica;
        tlo->resize(180, 40);
        auto* l = Label("Przezroczysty", 180, 40, [](TQvLabel& l) {
            QFont f = l.font();
            f.setPointSize(14);
            f.setBold(true);
            l.setFont(f);
            l.setTypGradientuTla(TQvLabel::tgBrak);
            l.setTransparent(true);
            l.setAlignment(TQvLabel::taCenter);
            l.setLayout(TQvLabel::tlCenter);
            QPalette p = l.palette();
            p.setColor(QPalette::WindowText, clMaroon.darker(150));
            l.setPalette(p);
        });
        // The label must be a child of the checker to have the pattern behind it. It has the same
        // size, 180 × 40, and is deleted together with it.
        l->setParent(tlo);
        l->move(0, 0);
        s.Dodaj(tlo, "Transparent = true", 2);
    }
    // The row above uses seven of nine cells, so a two-cell label would still fit there; the break
    // keeps the three alignments together.
    s.NowyWiersz();
    const struct {
        TQvLabel::TAlignment a;
        TQvLabel::TTextLayout t;
        const char* name;
    } polozenia[] = {{TQvLabel::taLeftJustify, TQvLabel::tlTop, "lewo / góra"},
                     {TQvLabel::taCenter, TQvLabel::tlCenter, "środek / środek"},
                     {TQvLabel::taRightJustify, TQvLabel::tlBottom, "prawo / dół"}};
    for (const auto& p : polozenia) {
        s.Dodaj(Label("Tekst", 150, 40,
                      [&](TQvLabel& l) {
                          l.setTypGradientuTla(TQvLabel::tgPionowy);
                          l.setKolorTla1(clWhite);
                          l.setKolorTla2(clSilver);
                          l.setAlignment(p.a);
                          l.setLayout(p.t);
                          l.setPrzesTekstuX(4);
                          l.setPrzesTekstuY(2);
                      }),
                QString("%1, przesunięcie 4/2").arg(p.name), 2);
    }

    // --- Rotation --------------------------------------------------------------------
    s.Naglowek("TQvLabel: obrót (gradient tła tgPoziomy 255 → 65280, czyli czerwony przy początku tekstu)");
    const struct {
        TQvLabel::TDZ_BMPObrot o;
        const char* name;
    } obroty[] = {{TQvLabel::ob0, "ob0"},
                  {TQvLabel::ob90, "ob90"},
                  {TQvLabel::ob180, "ob180"},
                  {TQvLabel::ob270, "ob270"}};
    for (const auto& o : obroty) {
        // For a quarter turn the sides are swapped, 24 × 120 instead of 120 × 24, so the text
        // still runs along the long side.
        const bool bok = o.o == TQvLabel::ob90 || o.o == TQvLabel::ob270;
        s.Dodaj(Label("Obrót ▶", bok ? 24 : 120, bok ? 120 : 24,
                      [&](TQvLabel& l) {
                          QFont f = l.font();
                          f.setBold(true);
                          l.setFont(f);
                          l.setObrot(o.o);
                          l.setLayout(TQvLabel::tlCenter);
                          l.setPrzesTekstuX(4);
                      }),
                o.name, 2);
    }

    // Done after the last control is placed, because only then is the height known. The controls
    // have fixed positions, so resizing does not move them.
    page.resize(kPageW, s.Wysokosc());
    QImage img(page.size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn.
    img.fill(pal.color(QPalette::Window));
    // Renders the page without showing it. Children that were never shown are still drawn; only
    // the explicitly hidden ones are skipped.
    page.render(&img);
    // The suffix of the name selects the format. If the file cannot be written, the exit code is
    // 1, so a calling script notices.
    if (!img.save(out)) {
        QTextStream(stderr) << "cannot write " << out << "\n";
        return 1;
    }
    QTextStream(stdout) << "wrote " << out << " (" << img.width() << " x " << img.height() << ")\n";
    return 0;
}
