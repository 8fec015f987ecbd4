# Builds the Windows binaries on Linux with MinGW-w64 and runs the tests
# under Wine. The posix thread model is the one whose libstdc++ has
# std::thread and std::mutex on every GCC release.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers come from the Windows sysroot only; programs such
# as Wine from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A single .exe that needs none of the compiler's run-time DLLs: Windows
# (and Wine) would not find libgcc_s_seh-1.dll, libstdc++-6.dll or
# libwinpthread-1.dll beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# A cache variable, so that -DCMAKE_CROSSCOMPILING_EMULATOR=... picks
# another runner.
find_program(CMAKE_CROSSCOMPILING_EMULATOR wine)
