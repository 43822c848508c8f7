#include "Application.h"
#include "MainForm.h"

#include "platform/MessageBox.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Without a display Qt would abort with a long message; one clear line is kinder.
    const bool headless = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM");
    if (headless) {
        std::fprintf(stderr, "sdtester: no display found (DISPLAY is not set); start it in a desktop session.\n");
        return 1;
    }
    QApplication app(argc, argv);
    sdtester::SetUpApplication(app);

    TMainForm form;
    platform::SetDefaultOwner(&form);
    sdtester::CloseOnTermination(&form);
    form.show();
    return QApplication::exec();
}
