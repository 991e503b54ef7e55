# The four drivers as Windows binaries, cross-built with mingw-w64 (cmake/mingw_i686.cmake):
#
#   pellix32.sys   CardBus   Windows NT/2000
#   pellix16.sys   16-bit    Windows NT/2000
#   PELLIX32.MPD   CardBus   Windows 9x
#   PELLIX16.MPD   16-bit    Windows 9x
#
# The driver libraries are the ones of cmake/drivers.cmake, from the same source lists, compiled
# here for 32-bit Windows. Each binary links its whole driver library, the Windows form of the
# platform (platform/win32: the image entry, the compiler's memory routines, and per host the
# Windows 9x service calls, port-driver code details and port instructions, or the NT formatting
# routines) and the import libraries: SCSIPORT.SYS
# alone for Windows 9x, with NTOSKRNL.EXE and HAL.DLL for Windows NT. No C or C++ run-time
# library is linked; libgcc supplies only what the compiler itself may call. Decorated stdcall
# names must match the import libraries exactly (no stdcall fix-up), so a platform declaration
# that differs from the real routine in name, convention or argument size fails the link.
#
# Also builds probe/ (every platform declaration linked once, below) and floppy/: the sample
# installation floppy of examples/floppy with these drivers in
# place of its sample files.

# Kernel-mode code for any 32-bit x86 the systems run on: no floating-point or vector registers,
# no unwind tables, no stack protector (there is no run-time to report to).
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")  # the optimisation of the host build's driver libraries
add_compile_options(-ffreestanding -march=i486 -mtune=generic -mgeneral-regs-only
  -fno-asynchronous-unwind-tables -fno-stack-protector)

include(${CMAKE_SOURCE_DIR}/cmake/drivers.cmake)

file(GLOB PELLIX_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/*.cpp)
file(GLOB PELLIX_WIN32_W9X_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/w9x_*.cpp)
file(GLOB PELLIX_WIN32_NT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/nt_*.cpp)
set(PELLIX_WIN32_ENTRY ${CMAKE_SOURCE_DIR}/platform/win32/driver_entry.cpp)
list(REMOVE_ITEM PELLIX_WIN32_SOURCES ${PELLIX_WIN32_W9X_SOURCES} ${PELLIX_WIN32_NT_SOURCES}
  ${PELLIX_WIN32_ENTRY})

set(PELLIX_WINDOWS_LINK_OPTIONS
  -nostdlib -s
  -Wl,--subsystem,native:4.0
  -Wl,--major-os-version,4 -Wl,--minor-os-version,0
  -Wl,--entry,_DriverEntry@8
  -Wl,--image-base,0x10000
  -Wl,--dynamicbase
  -Wl,--disable-stdcall-fixup
  -Wl,--fatal-warnings
  -Wl,--no-insert-timestamp)  # the same sources give the same bytes

function(pellix_windows_driver name file bus_cardbus host_nt)
  set(platform ${PELLIX_WIN32_SOURCES})
  if(host_nt)
    list(APPEND platform ${PELLIX_WIN32_NT_SOURCES})
    set(imports scsiport ntoskrnl hal)
  else()
    list(APPEND platform ${PELLIX_WIN32_W9X_SOURCES})
    set(imports scsiport)
  endif()
  set(definitions PELLIX_BUILD_NAMESPACE=${name} PELLIX_BUS_CARDBUS=${bus_cardbus}
    PELLIX_HOST_NT=${host_nt})

  # The Windows form of the platform: an archive, so that only what the driver calls is linked.
  add_library(pellix_${name}_win32 STATIC ${platform})
  target_include_directories(pellix_${name}_win32 PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(pellix_${name}_win32 PRIVATE ${definitions})
  target_compile_options(pellix_${name}_win32 PRIVATE ${PELLIX_DRIVER_FLAGS})

  set(target ${name}_binary)
  add_executable(${target} ${PELLIX_WIN32_ENTRY})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_compile_options(${target} PRIVATE ${PELLIX_DRIVER_FLAGS})
  get_filename_component(stem ${file} NAME_WE)
  get_filename_component(suffix ${file} EXT)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${stem} SUFFIX ${suffix}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(${target} PRIVATE ${PELLIX_WINDOWS_LINK_OPTIONS}
    -Wl,-Map,${CMAKE_BINARY_DIR}/${file}.map)
  # Every object of the driver library, as the host build's freestanding check sees it.
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive pellix_${name} -Wl,--no-whole-archive
    pellix_${name}_win32 ${imports} gcc)
  # The image checksum, which the loaders of boot drivers verify.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/pe_checksum.sh $<TARGET_FILE:${target}>
    VERBATIM)
  set(PELLIX_WINDOWS_FILES ${PELLIX_WINDOWS_FILES} ${file} PARENT_SCOPE)
  set(PELLIX_WINDOWS_TARGETS ${PELLIX_WINDOWS_TARGETS} ${target} PARENT_SCOPE)
endfunction()

pellix_windows_driver(nt_cardbus pellix32.sys 1 1)
pellix_windows_driver(nt_pc16 pellix16.sys 0 1)
pellix_windows_driver(w9x_cardbus PELLIX32.MPD 1 0)
pellix_windows_driver(w9x_pc16 PELLIX16.MPD 0 0)

# Every routine that platform/ declares for a host, taken by address in one throwaway image
# linked like the binaries: a declaration that neither an import library nor platform/win32
# matches fails the build before any driver calls it. The headers named nt_* are the Windows NT
# host's, those named w9x_* and processor_ports.h the Windows 9x host's, the others both hosts'.
function(pellix_platform_probe host archive imports)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.h)
  set(includes "")
  set(entries "")
  foreach(header ${headers})
    get_filename_component(base ${header} NAME)
    if(host STREQUAL nt AND (base MATCHES "^w9x_" OR base STREQUAL processor_ports.h))
      continue()
    elseif(host STREQUAL w9x AND base MATCHES "^nt_")
      continue()
    endif()
    string(APPEND includes "#include \"platform/${base}\"\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    file(READ ${header} text)
    string(REGEX MATCHALL "extern \"C\"[^;{(]*\\(" declarations "${text}")
    foreach(declaration ${declarations})
      string(REGEX MATCH "([A-Za-z_][A-Za-z_0-9]*)[ \t\r\n]*\\($" name "${declaration}")
      string(APPEND entries "    reinterpret_cast<Routine>(&${CMAKE_MATCH_1}),\n")
    endforeach()
  endforeach()
  set(source ${CMAKE_BINARY_DIR}/probe/platform_${host}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Generated by cmake/windows_binaries.cmake.
${includes}
using Routine = void (*)();
Routine const volatile kRoutines[] = {
${entries}};

extern \"C\" ULONG PELLIX_STDCALL DriverEntry(PVOID, PVOID) {
  return kRoutines[0] != nullptr;
}
" @ONLY)
  add_executable(platform_probe_${host} ${source})
  target_include_directories(platform_probe_${host} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(platform_probe_${host} PRIVATE ${PELLIX_DRIVER_FLAGS})
  set_target_properties(platform_probe_${host} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/probe)
  target_link_options(platform_probe_${host} PRIVATE ${PELLIX_WINDOWS_LINK_OPTIONS})
  target_link_libraries(platform_probe_${host} PRIVATE ${archive} ${imports} gcc)
endfunction()

pellix_platform_probe(nt pellix_nt_cardbus_win32 "scsiport;ntoskrnl;hal")
pellix_platform_probe(w9x pellix_w9x_cardbus_win32 scsiport)

# The sample floppy with the real drivers.
add_custom_target(windows_floppy ALL
  COMMAND ${CMAKE_SOURCE_DIR}/tools/windows_floppy.sh ${CMAKE_SOURCE_DIR}/examples/floppy
          ${CMAKE_BINARY_DIR}/floppy ${CMAKE_BINARY_DIR}
  DEPENDS ${PELLIX_WINDOWS_TARGETS}
  COMMENT "Sample floppy with the Windows drivers in ${CMAKE_BINARY_DIR}/floppy"
  VERBATIM)
