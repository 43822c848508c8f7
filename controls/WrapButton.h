#pragma once
// A push button whose caption wraps onto several lines, centred, like the tester's
// command buttons. Qt's own push button keeps its text on one line.

#include <QPushButton>

class TWrapButton : public QPushButton {
    Q_OBJECT
public:
    explicit TWrapButton(const QString& caption, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
