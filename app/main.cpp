#include "Application.h"
#include "MainForm.h"

#include "comm/D2xx.h"

#include "platform/MessageBox.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Without a display Qt would abort with a long message; one clear line is kinder.
    if (!sdtester::DisplayAvailable()) {
        std::fprintf(stderr, "sdtester: no display found (DISPLAY is not set); start it in a desktop session.\n");
        return 1;
    }
    // FTDI's library, when installed, is loaded before any window and released after the last
    // port is gone (it is declared first, so it is destroyed last).
    const comm::d2xx::LibraryScope ftdiLibrary;
    QApplication app(argc, argv);
    sdtester::SetUpApplication(app);

    TMainForm form;
    platform::SetDefaultOwner(&form);
    sdtester::CloseOnTermination(&form);
    form.show();
    const int result = QApplication::exec();
    // Once, after the window has closed and its store has written its values; the window and
    // its components are destroyed only after this.
    return sdtester::FinishRun(&form, result);
}
