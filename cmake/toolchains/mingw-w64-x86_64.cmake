# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix
# threading variant, so that std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVRIK_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TAVRIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRIK_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross root and from the dependencies
# built into the build tree; programs (gzip, sh) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine when CMake or CTest has to start one.
find_program(TAVRIK_WINE wine)
if(TAVRIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRIK_WINE})
endif()
