# Cross-builds the program for 64-bit Windows 10 and later with Debian's mingw-w64
# (the posix thread model, for std::thread and std::mutex). Everything is linked
# statically, so the executables need only the system's own DLLs.
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QM_MINGW_TRIPLET}-windres)

# The target's libraries and headers come from the cross toolchain's own root, never
# from the build machine's /usr; programs (Python, the emulator) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10's API, and the wide (UTF-16) variant of every Win32 function by default.
set(qm_windows_flags "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_C_FLAGS_INIT "${qm_windows_flags}")
set(CMAKE_CXX_FLAGS_INIT "${qm_windows_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Line tables only: Wine's and a crash's backtraces still name each file and line,
# and each statically linked executable is a fraction of its size with full debug
# information (over 100 MB a test), which most of the cross build's time went to link.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
