/*
 * Supplies the errno half of the translation: a list of codes, each with its Polish text.
 */
#include "SystemError.h"

#include <cerrno>

namespace cli {

// PolishSystemError asks for this list once and keys it by the text Qt gives for each code, so a
// new row is all a further error needs. An error with no row comes back untranslated. The codes
// are written by name because their numbers differ between systems.
QList<TSystemErrorText> SystemErrorTexts()
{
    return {
        {ENOENT, "nie ma takiego pliku ani katalogu"},
        {EACCES, "brak dostępu"},
        {EPERM, "operacja niedozwolona"},
        {EISDIR, "to jest katalog"},
        {ENOTDIR, "to nie jest katalog"},
        {ENOSPC, "brak miejsca na urządzeniu"},
        {EDQUOT, "przekroczony przydział miejsca na dysku"},
        {EROFS, "system plików tylko do odczytu"},
        {EEXIST, "plik już istnieje"},
        {ENAMETOOLONG, "za długa nazwa pliku"},
        {ELOOP, "za dużo dowiązań symbolicznych"},
        {EMFILE, "za dużo otwartych plików"},
        {ENFILE, "za dużo otwartych plików w systemie"},
        {EIO, "błąd wejścia/wyjścia"},
        {EBUSY, "urządzenie lub zasób zajęty"},
        {ETXTBSY, "plik tekstowy zajęty"},
        {EINVAL, "nieprawidłowy argument"},
        {ENXIO, "nie ma takiego urządzenia ani adresu"},
        {ENODEV, "nie ma takiego urządzenia"},
        {EFBIG, "za duży plik"},
        {ENOMEM, "za mało pamięci"},
        {EPIPE, "przerwany potok"},
        {EAGAIN, "zasób chwilowo niedostępny"},
        {EXDEV, "dowiązanie między urządzeniami"},
    };
}

} // namespace cli
