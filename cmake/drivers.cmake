# The four driver builds. The driver sources (core/, then cardbus/ or pccard16/ for the bus mode
# and host_nt/ or host_w9x/ for the host) are compiled once per build, each build into its own
# namespace pellix::<name>, so that all four link into one program. core/ declares the bus seam
# (core/bus.h) and the host seam (core/host.h); the bus and host folders define them.
#
#   name          bus       host
#   w9x_cardbus   CardBus   Windows 9x   (pellix32 for Windows 9x)
#   nt_cardbus    CardBus   Windows NT   (pellix32 for Windows NT)
#   w9x_pc16      16-bit    Windows 9x   (pellix16 for Windows 9x)
#   nt_pc16       16-bit    Windows NT   (pellix16 for Windows NT)

set(PELLIX_DRIVER_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

file(GLOB PELLIX_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/*.cpp)
file(GLOB PELLIX_CARDBUS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cardbus/*.cpp)
file(GLOB PELLIX_PC16_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pccard16/*.cpp)
file(GLOB PELLIX_HOST_NT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host_nt/*.cpp)
file(GLOB PELLIX_HOST_W9X_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host_w9x/*.cpp)

# What the driver libraries call (the port driver, the NT kernel, the Windows 9x services). On
# this machine the substitutes of sim/ provide it (sim/CMakeLists.txt links them in here), so
# that any program linking a driver build gets the routines after the driver's references.
add_library(pellix_platform INTERFACE)

# The table of the four builds: name, then its switches (bus: 1 CardBus, 0 16-bit; host: 1
# Windows NT, 0 Windows 9x), and the builds of each bus mode and host.
set(PELLIX_BUILDS w9x_cardbus nt_cardbus w9x_pc16 nt_pc16)
set(PELLIX_BUILD_w9x_cardbus 1 0)
set(PELLIX_BUILD_nt_cardbus 1 1)
set(PELLIX_BUILD_w9x_pc16 0 0)
set(PELLIX_BUILD_nt_pc16 0 1)
set(PELLIX_CARDBUS_BUILDS w9x_cardbus nt_cardbus)
set(PELLIX_PC16_BUILDS w9x_pc16 nt_pc16)
set(PELLIX_NT_BUILDS nt_cardbus nt_pc16)
set(PELLIX_W9X_BUILDS w9x_cardbus w9x_pc16)

# Compiles the sources of `target` as build `name`: its namespace and its two switches.
function(pellix_build_switches target name)
  list(GET PELLIX_BUILD_${name} 0 bus_cardbus)
  list(GET PELLIX_BUILD_${name} 1 host_nt)
  target_compile_definitions(${target} PRIVATE
    PELLIX_BUILD_NAMESPACE=${name}
    PELLIX_BUS_CARDBUS=${bus_cardbus}
    PELLIX_HOST_NT=${host_nt})
endfunction()

function(pellix_driver_build name)
  list(GET PELLIX_BUILD_${name} 0 bus_cardbus)
  list(GET PELLIX_BUILD_${name} 1 host_nt)
  set(sources ${PELLIX_CORE_SOURCES})
  if(bus_cardbus)
    list(APPEND sources ${PELLIX_CARDBUS_SOURCES})
  else()
    list(APPEND sources ${PELLIX_PC16_SOURCES})
  endif()
  if(host_nt)
    list(APPEND sources ${PELLIX_HOST_NT_SOURCES})
  else()
    list(APPEND sources ${PELLIX_HOST_W9X_SOURCES})
  endif()
  add_library(pellix_${name} STATIC ${sources})
  target_include_directories(pellix_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  pellix_build_switches(pellix_${name} ${name})
  target_compile_options(pellix_${name} PRIVATE ${PELLIX_DRIVER_FLAGS})
  target_link_libraries(pellix_${name} INTERFACE pellix_platform)
  # The sanitizer runtime is a hosted library; the freestanding check runs on the plain build.
endfunction()

foreach(build ${PELLIX_BUILDS})
  pellix_driver_build(${build})
endforeach()

# Sources outside the drivers that are written once and compiled once per build, as the driver
# sources are (the bench's descriptor of a build, per-build tests): one object library
# <prefix>_<build> for each build of BUILDS (default: all four), compiled with that build's
# switches and linked with that build's driver library and LIBS. The names of the object
# libraries are returned in <prefix>_OBJECTS; a target links them to take in their objects.
function(pellix_per_build prefix)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;BUILDS" ${ARGN})
  if(NOT P_BUILDS)
    set(P_BUILDS ${PELLIX_BUILDS})
  endif()
  set(objects)
  foreach(build ${P_BUILDS})
    add_library(${prefix}_${build} OBJECT ${P_SOURCES})
    target_include_directories(${prefix}_${build} PRIVATE ${CMAKE_SOURCE_DIR})
    pellix_build_switches(${prefix}_${build} ${build})
    target_link_libraries(${prefix}_${build} PUBLIC pellix_${build} ${P_LIBS})
    list(APPEND objects ${prefix}_${build})
  endforeach()
  set(${prefix}_OBJECTS ${objects} PARENT_SCOPE)
endfunction()

add_library(pellix_drivers INTERFACE)
target_link_libraries(pellix_drivers INTERFACE
  pellix_w9x_cardbus pellix_nt_cardbus pellix_w9x_pc16 pellix_nt_pc16)

# The same sources must compile for 32-bit Windows (4-byte pointers, the port driver's fixed
# record layouts); checked with clang's i686 Windows target where clang is installed.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(PELLIX_CLANGXX NAMES clang++ clang++-14)
endif()
if(PELLIX_CLANGXX)
  add_test(NAME driver_win32_layout
    COMMAND ${CMAKE_SOURCE_DIR}/tools/check_win32_layout.sh ${PELLIX_CLANGXX} ${CMAKE_SOURCE_DIR})
endif()

# The driver folders depend one way: core/ on platform/ only, the bus and host folders on core/
# and platform/ (the seams of core/bus.h and core/host.h).
add_test(NAME driver_seam COMMAND ${CMAKE_SOURCE_DIR}/tools/check_seam.sh ${CMAKE_SOURCE_DIR})
