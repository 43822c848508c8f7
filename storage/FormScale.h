#pragma once
// The zoom shared by all windows of the program, in percent (50 to 400, 100 = as designed).
//
// A form is always scaled from the geometry it was designed with, recorded the first time
// the form is scaled: positions and sizes of its widgets that no layout places, fixed
// sizes, layout margins and spacing, fonts, and the properties registered with
// RegisterScaledProperty. Scaling from the current sizes, step by step, would lose a pixel
// here and there at every change and the window would drift away from its design. The
// window's own size is the exception: the user may have resized it, so it is scaled from
// its current size unless it is still the size the last scaling gave it, or the desktop made
// it smaller than that because the size asked for did not fit on the screen.

#include <QtGlobal>

class TForm;

class TGlobalnaSkalaFormy {
public:
    quint16 Skala() const { return FSkala; }
    // Limits the value to 50..400 and rescales every form (except the zoom dialog), newest
    // first, raising AfterZmianaSkali of each form's stores; also when the value is unchanged.
    void SetSkala(quint16 v);
    // Brings one form (just created at its designed size) to the current scale.
    void SkalujOkno(TForm* f);

private:
    quint16 FSkala = 100;
    quint16 FSkalaOld = 100;
};

extern TGlobalnaSkalaFormy* const GSkalaFormy;

// Scales one form to percent of its designed geometry, without raising any event.
void SkalujFormeDo(TForm* form, int percent);

// Makes an int or QFont property of a widget class follow the scale (for example a height
// that a widget keeps for itself and applies on its own). With sizesItself, the scaler
// leaves that widget's position and fixed size and the positions of its direct children
// alone, since the widget sets them from its scaled properties.
void RegisterScaledProperty(const char* className, const char* property, bool sizesItself = false);
