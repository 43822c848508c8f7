#pragma once
// The object FT_SetEventNotification signals on Linux: the library locks the mutex, sets
// iVar and signals the condition variable when one of the requested events happens. Which
// of the waiters on the condition variable it wakes is the library's choice.
#include <pthread.h>

namespace comm::d2xx {

struct TFT_EventHandle {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

} // namespace comm::d2xx
