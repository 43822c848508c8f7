#pragma once
#include <QColor>
#include <QImage>
#include <QLabel>

class QFont;

// A label that paints its background, and optionally its letters, with a two-colour
// linear gradient, can be turned by a multiple of 90 degrees and can be transparent.
// It composes its picture off screen (see Obraz) and copies it to the screen.
//
// The label's own text placement (Alignment, Layout) lives in QLabel::alignment, its
// text in QLabel::text and its letter colour in the palette's WindowText.
class TQvLabel : public QLabel {
    Q_OBJECT
public:
    enum TDZ_TypGradientu { tgBrak, tgPoziomy, tgPionowy };
    Q_ENUM(TDZ_TypGradientu)
    enum TDZ_BMPObrot { ob0, ob90, ob180, ob270 };
    Q_ENUM(TDZ_BMPObrot)
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    enum TTextLayout { tlTop, tlCenter, tlBottom };
    Q_ENUM(TTextLayout)

    Q_PROPERTY(QColor KolorLiter1 READ KolorLiter1 WRITE setKolorLiter1)
    Q_PROPERTY(QColor KolorLiter2 READ KolorLiter2 WRITE setKolorLiter2)
    Q_PROPERTY(QColor KolorTla1 READ KolorTla1 WRITE setKolorTla1)
    Q_PROPERTY(QColor KolorTla2 READ KolorTla2 WRITE setKolorTla2)
    Q_PROPERTY(QColor KolorTransparentL READ KolorTransparentL WRITE setKolorTransparentL)
    Q_PROPERTY(QColor KolorTransparentT READ KolorTransparentT WRITE setKolorTransparentT)
    Q_PROPERTY(TDZ_TypGradientu TypGradientuTla READ TypGradientuTla WRITE setTypGradientuTla)
    Q_PROPERTY(TDZ_TypGradientu TypGradientuLiter READ TypGradientuLiter WRITE setTypGradientuLiter)
    Q_PROPERTY(int PrzesTekstuX READ PrzesTekstuX WRITE setPrzesTekstuX)
    Q_PROPERTY(int PrzesTekstuY READ PrzesTekstuY WRITE setPrzesTekstuY)
    Q_PROPERTY(TDZ_BMPObrot Obrot READ Obrot WRITE setObrot)
    Q_PROPERTY(QString Caption READ text WRITE setText)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(bool WordWrap READ wordWrap WRITE setWordWrap)
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(TTextLayout Layout READ Layout WRITE setLayout)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)

    explicit TQvLabel(QWidget* parent = nullptr);

    // The control's own visibility flag, whatever its parent's state.
    bool Visible() const { return !isHidden(); }

    QColor KolorLiter1() const { return FKolorLiter1; }
    void setKolorLiter1(const QColor& v);
    QColor KolorLiter2() const { return FKolorLiter2; }
    void setKolorLiter2(const QColor& v);
    QColor KolorTla1() const { return FKolorTla1; }
    void setKolorTla1(const QColor& v);
    QColor KolorTla2() const { return FKolorTla2; }
    void setKolorTla2(const QColor& v);
    QColor KolorTransparentL() const { return FKolorTransparentL; }
    void setKolorTransparentL(const QColor& v);
    QColor KolorTransparentT() const { return FKolorTransparentT; }
    void setKolorTransparentT(const QColor& v);
    TDZ_TypGradientu TypGradientuTla() const { return FTypGradientuTla; }
    void setTypGradientuTla(TDZ_TypGradientu v);
    TDZ_TypGradientu TypGradientuLiter() const { return FTypGradientuLiter; }
    void setTypGradientuLiter(TDZ_TypGradientu v);
    int PrzesTekstuX() const { return FPrzesTekstuX; }
    void setPrzesTekstuX(int v);
    int PrzesTekstuY() const { return FPrzesTekstuY; }
    void setPrzesTekstuY(int v);
    TDZ_BMPObrot Obrot() const { return FObrot; }
    void setObrot(TDZ_BMPObrot v);
    bool Transparent() const { return FTransparent; }
    void setTransparent(bool v);
    TAlignment Alignment() const;
    void setAlignment(TAlignment v);
    using QLabel::setAlignment;
    TTextLayout Layout() const;
    void setLayout(TTextLayout v);

    // The label's picture at its current size: ARGB32, fully transparent where the
    // transparent label shows what lies beneath it, opaque everywhere else.
    QImage Obraz() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor FKolorLiter1, FKolorLiter2;
    QColor FKolorTla1, FKolorTla2;
    QColor FKolorTransparentL, FKolorTransparentT;
    TDZ_TypGradientu FTypGradientuTla = tgPoziomy;
    TDZ_TypGradientu FTypGradientuLiter = tgBrak;
    int FPrzesTekstuX = 1;
    int FPrzesTekstuY = 1;
    TDZ_BMPObrot FObrot = ob0;
    bool FTransparent = false;
};

using TDZ_TypGradientu = TQvLabel::TDZ_TypGradientu;
using TDZ_BMPObrot = TQvLabel::TDZ_BMPObrot;

// Bitmap helpers of the label, usable on their own. They work on 32-bit images
// (Format_RGB32 or Format_ARGB32; any other format is converted to Format_RGB32 first),
// whose pixels are stored blue, green, red in memory; alpha is left opaque.

// Fills the whole image column by column: column x gets A + round((B - A) / W * x) per
// channel, rounded half to even and taken modulo 256, so the last column stops one step
// short of B.
void DZ_GradientPoziomy(QImage& bmp, const QColor& a, const QColor& b);
// The same along y, row by row.
void DZ_GradientPionowy(QImage& bmp, const QColor& a, const QColor& b);
// Turns src into dst: ob90 clockwise (pixel (x, y) goes to (h-1-y, x)), ob180 to
// (w-1-x, h-1-y), ob270 to (y, w-1-x). dst gets src's pixel format; for ob0 dst is left
// untouched.
void DZ_ObrocBMP(const QImage& src, QImage& dst, TDZ_BMPObrot obrot);
// Draws text in the letter key colour on a scratch image filled with the surround key
// and puts it onto target at rect's top-left, letting the target show through where the
// letters are: the target keeps its pixels under the letters and gets the surround key
// everywhere else in rect.
void DZ_RysujTekstKluczowany(QImage& target, const QFont& font, const QRect& rect,
                             const QString& text, bool wordWrap, const QColor& kluczLiter,
                             const QColor& kluczOtoczenia, int x, int y);
// Paints the gradient (or plain) background of rect with the text on it, the letters
// either in liter1 or in their own gradient from liter1 to liter2. x and y of -1 both
// centre the text. With transparent, the pixels in the background's key colour are not
// put onto target.
void DZ_RysujTekstGradient(QImage& target, const QFont& font, const QString& text,
                           const QRect& rect, int x, int y, const QColor& liter1,
                           const QColor& liter2, const QColor& tlo1, const QColor& tlo2,
                           const QColor& kluczL, const QColor& kluczT,
                           TDZ_TypGradientu gradientTla, TDZ_TypGradientu gradientLiter,
                           bool transparent, bool wordWrap);
