# The Windows binaries of the four drivers, from the host build: when the mingw-w64 toolchain is
# installed, the target windows_drivers (part of the default build) cross-builds them into
# windows/ of the build directory (cmake/windows_binaries.cmake), and the test windows_binaries
# checks the files. Without the toolchain the test reports itself skipped. The check compares the
# imports with the calls of the host's driver libraries, which must then be optimised as the
# Windows binaries are: a Debug build (and the sanitizer build) skips the Windows binaries.
option(PELLIX_WINDOWS "Cross-build the Windows binaries when the mingw-w64 toolchain is installed" ON)
find_program(PELLIX_MINGW_CXX i686-w64-mingw32-g++)
find_program(PELLIX_MINGW_OBJDUMP i686-w64-mingw32-objdump)
find_program(PELLIX_MINGW_NM i686-w64-mingw32-nm)

set(PELLIX_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
if(PELLIX_WINDOWS AND NOT PELLIX_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug"
   AND PELLIX_MINGW_CXX AND PELLIX_MINGW_OBJDUMP AND PELLIX_MINGW_NM)
  include(ExternalProject)
  ExternalProject_Add(windows_drivers
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${PELLIX_WINDOWS_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/windows_drivers
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw_i686.cmake
               -DCMAKE_BUILD_TYPE=Release -DPELLIX_WINDOWS_BINARIES=ON
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(PELLIX_WINDOWS_CHECK_TOOLS ${PELLIX_MINGW_OBJDUMP} ${PELLIX_MINGW_NM})
else()
  set(PELLIX_WINDOWS_CHECK_TOOLS)
endif()

add_test(NAME windows_binaries
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check_windows_binaries.sh ${PELLIX_WINDOWS_DIR}
          ${CMAKE_BINARY_DIR} ${PELLIX_WINDOWS_CHECK_TOOLS})
# The check itself: damaged copies of the binaries, each fault found with its own message.
add_test(NAME windows_binaries_self_test
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check_windows_binaries.sh --self-test ${PELLIX_WINDOWS_DIR}
          ${CMAKE_BINARY_DIR} ${PELLIX_WINDOWS_CHECK_TOOLS})
set_tests_properties(windows_binaries windows_binaries_self_test PROPERTIES SKIP_RETURN_CODE 77)
