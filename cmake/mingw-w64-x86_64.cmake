# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler, in its
# variant with POSIX threads (g++-mingw-w64-x86-64-posix): std::thread and
# std::mutex need them, and its long double is the x87's 80-bit format that
# the coordinate arithmetic relies on.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TRIMELD_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TRIMELD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRIMELD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRIMELD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRIMELD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run on the build machine through Wine (tests, and
# gtest_discover_tests listing them).
find_program(TRIMELD_WINE NAMES wine64 wine)
if(TRIMELD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRIMELD_WINE})
endif()
