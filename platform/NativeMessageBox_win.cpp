#include "platform/MessageBox.h"

#include <QGuiApplication>
#include <QWidget>

#include <windows.h>

#include <string>

namespace platform {

bool ShowNativeMessageBox(const MessageBoxRequest& request)
{
    // Only on the Windows desktop itself; the offscreen platform of the tests has no windows
    // a system box could belong to.
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return false;
    UINT flags = MB_OK;
    switch (request.icon) {
    case MsgIcon::Error: flags |= MB_ICONERROR; break;
    case MsgIcon::Warning: flags |= MB_ICONWARNING; break;
    case MsgIcon::Information: flags |= MB_ICONINFORMATION; break;
    case MsgIcon::Question: flags |= MB_ICONQUESTION; break;
    case MsgIcon::None: break;
    }
    HWND owner = nullptr;
    if (request.owner && request.owner->window()->isVisible())
        owner = reinterpret_cast<HWND>(request.owner->window()->winId());
    else
        flags |= MB_TASKMODAL; // no owner: the box still holds the program's windows
    const std::wstring text = request.text.toStdWString();
    const std::wstring caption = request.caption.toStdWString();
    ::MessageBoxW(owner, text.c_str(), request.caption.isEmpty() ? nullptr : caption.c_str(), flags);
    return true;
}

} // namespace platform
