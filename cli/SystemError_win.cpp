#include "SystemError.h"

namespace cli {

// Win32 error codes, as the documentation of system error codes numbers them.
QList<TSystemErrorText> SystemErrorTexts()
{
    return {
        {2, "nie ma takiego pliku"},                             // ERROR_FILE_NOT_FOUND
        {3, "nie ma takiej ścieżki"},                            // ERROR_PATH_NOT_FOUND
        {4, "za dużo otwartych plików"},                         // ERROR_TOO_MANY_OPEN_FILES
        {5, "brak dostępu"},                                     // ERROR_ACCESS_DENIED
        {15, "nie ma takiego dysku"},                            // ERROR_INVALID_DRIVE
        {19, "nośnik chroniony przed zapisem"},                  // ERROR_WRITE_PROTECT
        {21, "urządzenie nie jest gotowe"},                      // ERROR_NOT_READY
        {32, "plik jest używany przez inny proces"},             // ERROR_SHARING_VIOLATION
        {33, "część pliku jest zablokowana przez inny proces"},  // ERROR_LOCK_VIOLATION
        {39, "brak miejsca na dysku"},                           // ERROR_HANDLE_DISK_FULL
        {80, "plik już istnieje"},                               // ERROR_FILE_EXISTS
        {87, "nieprawidłowy parametr"},                          // ERROR_INVALID_PARAMETER
        {112, "brak miejsca na dysku"},                          // ERROR_DISK_FULL
        {123, "nieprawidłowa nazwa pliku"},                      // ERROR_INVALID_NAME
        {206, "za długa nazwa pliku"},                           // ERROR_FILENAME_EXCED_RANGE
        {267, "nieprawidłowa nazwa katalogu"},                   // ERROR_DIRECTORY
    };
}

} // namespace cli
