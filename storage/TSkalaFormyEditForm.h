#pragma once
// The zoom dialog: a track bar in tenths of the percent and three presets, applied live
// through a store (only the main store changes the zoom). The dialog itself keeps its size
// whatever the zoom.

#include "platform/Form.h"

class QLabel;
class QPushButton;
class QSlider;
class QWidget;
class TQvStorage;

class TSkalaFormyEditForm : public TDialogForm {
    Q_OBJECT
public:
    explicit TSkalaFormyEditForm(QWidget* parent = nullptr);

    void Ustaw(TQvStorage* AQvStor);

    void FormCreate();
    void FormKeyDown(int key);
    void tbSkalaChange();
    void bb50Click(QPushButton* sender);
    void bbOKClick();
    void bbAnulujClick();

    QWidget* Panel1 = nullptr;
    QLabel* Label3 = nullptr;
    QSlider* tbSkala = nullptr;
    QLabel* lSkala = nullptr;
    QWidget* Bevel1 = nullptr;
    QPushButton* bb50 = nullptr;
    QPushButton* bb100 = nullptr;
    QPushButton* bb200 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* bbOK = nullptr;
    QPushButton* bbAnuluj = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PokazSkale();

    TQvStorage* FQvStor = nullptr;
    bool FStarting = true;
    quint16 FSkalaOld = 100;
};
