#include "platform/MessageBox.h"

namespace platform {

// The desktops have no message box of their own: Qt's box is shown.
bool ShowNativeMessageBox(const MessageBoxRequest&) { return false; }

} // namespace platform
