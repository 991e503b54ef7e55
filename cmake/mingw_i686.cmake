# Cross toolchain of the Windows binaries: Debian's mingw-w64 compiler for 32-bit Windows
# (packages g++-mingw-w64-i686 and mingw-w64-i686-dev, which also carry the import libraries of
# the port driver, the kernel and the HAL).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PELLIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_CXX_COMPILER ${PELLIX_MINGW_PREFIX}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PELLIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
