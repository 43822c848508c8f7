#pragma once
// What a program sets up first in main(), before Qt is used and before any thread starts.

#include <QtGlobal>

namespace platform {

inline void PrepareProcess()
{
#ifdef _WIN32
    // Qt keeps the stack of its compiled (JIT) regular expressions in a thread_local with a
    // destructor. With the mingw-w64 runtime that destructor runs on the thread's storage
    // after it is gone, so a thread other than the main one that ever matched a regular
    // expression (the results recorder parsing its store's address) crashed in Qt6Core as it
    // ended. Interpreted matching never touches that storage.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

} // namespace platform
