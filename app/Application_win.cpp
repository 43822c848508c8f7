#include "Application.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QWidget>

#include <windows.h>

#include <cstdio>

namespace sdtester {
namespace {

QMutex gWindowsMutex;
QList<QPointer<QWidget>> gWindows;

// Runs on a thread of the system's own: the close is handed to the GUI thread.
BOOL WINAPI onConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE; // closing the console or a logout: the system's default
    QMutexLocker lock(&gWindowsMutex);
    for (const QPointer<QWidget>& w : std::as_const(gWindows)) {
        if (w)
            QMetaObject::invokeMethod(w, [w] { if (w) RequestClose(w); }, Qt::QueuedConnection);
    }
    return TRUE;
}

} // namespace

bool DisplayAvailable() { return true; } // the desktop is the system's own

void AttachConsoleOutput()
{
    // Output that already goes somewhere (a pipe, a file) stays there.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
}

void SetUpDialogs() {} // the system's own file dialog, in the system's language

void CloseOnTermination(QWidget* window)
{
    QMutexLocker lock(&gWindowsMutex);
    if (gWindows.isEmpty())
        ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    gWindows.append(QPointer<QWidget>(window));
}

} // namespace sdtester
