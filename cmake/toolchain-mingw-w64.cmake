# Cross-build for 64-bit Windows with mingw-w64, posix thread variant: the win32 variant of
# libstdc++ has no std::mutex, which the device layer uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kv_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_kv_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_kv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime (libgcc, libstdc++, winpthread): the .exe needs only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets try_run and the test wiring run the built programs.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
