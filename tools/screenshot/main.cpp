// Renders the tester's window, with its command panels open and a few exchanges with
// the simulated module in the log, into a PNG file. Runs without a display
// (QT_QPA_PLATFORM=offscreen).

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/CategoryPanel.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("window.png");

    // Aliases go into a temporary directory, so the run leaves the user's own port folder alone;
    // the directory is deleted when main returns.
    QTemporaryDir aliases;
    platform::serial::SetAliasDirectory(aliases.path());
    sdsim::Simulator sim;
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", sim.error().c_str());
        return 1;
    }
    // The path exists only once start() has succeeded, and the alias is made before the form is
    // built, so COM1 is there from the form's first look.
    platform::serial::CreateAlias(1, QString::fromStdString(sim.devicePath()));

    TMainForm form;
    form.cp->setAutoReconnect(false);
    form.show();
    // No event loop runs here, so pending show and layout events must be handled by hand before
    // the panels are opened.
    QApplication::processEvents();
    form.CategoryPanel1->setCollapsed(false);
    form.CategoryPanel3->setCollapsed(false);
    form.CategoryPanel5->setCollapsed(false);
    form.BitBtn14Click();
    form.BitBtn15Click();
    form.BitBtn8Click();
    form.BitBtn2Click();
    form.BitBtn4Click();
    form.BitBtn6Click();
    form.BitBtn1Click();
    form.BitBtn7Click();
    form.BitBtn9Click();
    form.BitBtn17Click();
    QApplication::processEvents();

    // Saving an image does not create missing folders; for the default window.png this is the
    // current directory.
    QDir().mkpath(QFileInfo(out).absolutePath());
    if (!form.grab().save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s\n", qPrintable(QFileInfo(out).absoluteFilePath()));
    // The tester's port is closed first, so it never sees the line vanish under it.
    form.cp->Close(false);
    sim.stop();
    return 0;
}
