#pragma once
// The object FT_SetEventNotification is given on Linux: a condition variable, its mutex and
// an int. The programmer's guide shows only the application's side, a wait on the condition
// variable under the mutex; whether the library sets iVar, and whom it wakes, it does not
// say, so nothing here relies on either (UsbNotification_posix.cpp).
#include <pthread.h>

namespace comm::d2xx {

struct TFT_EventHandle {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

} // namespace comm::d2xx
