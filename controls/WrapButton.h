#pragma once
// A push button whose caption wraps onto several lines, centred, like the tester's
// command buttons. Qt's own push button keeps its text on one line.
//
// The caption stays readable in whatever face the machine puts in place of the designed
// one: when it does not fit the button in the button's font, it is painted in the same
// family a pixel smaller at a time, down to three quarters of the size; what still does not
// fit then is cut at the end of its last line with an ellipsis.

#include <QFont>
#include <QPushButton>

class TWrapButton : public QPushButton {
    Q_OBJECT
public:
    explicit TWrapButton(const QString& caption, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // Where the caption is painted, in what font and with what text (the caption itself, or
    // its lines as they fit, the last one elided).
    QRect CaptionRect() const;
    QFont CaptionFont() const;
    QString CaptionText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fit() const;

    // The fit of the last caption, font and size it was made for.
    mutable QString FFitFor;
    mutable QFont FFitFontFor;
    mutable QSize FFitSizeFor;
    mutable QFont FFitFont;
    mutable QString FFitText;
    mutable bool FFitDone = false;
};
