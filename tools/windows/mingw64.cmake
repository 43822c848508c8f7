# Cross-compiling for 64-bit Windows with mingw-w64 (the posix-thread flavour, which
# std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Qt built for Windows (tools/windows/build-qt.sh prints its prefix), given as
# -DSDT_QT_PREFIX=...; packages are looked for there as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SDT_QT_PREFIX)
if(SDT_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${SDT_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${SDT_QT_PREFIX})
endif()
