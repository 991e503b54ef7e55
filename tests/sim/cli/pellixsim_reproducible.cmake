# The same machine and requests give the same trace and waveform, byte for byte, whatever the
# host's allocator does: pellixsim runs one DMA case three times, each a process of its own under
# other malloc settings (freed memory filled with a pattern, large blocks mapped on their own or
# kept in the heap, no per-thread cache, more padding at the heap's top), and the runs' stdout
# (trace and summary, the host-time line aside) and VCD files must be identical. Called as
#   cmake -DPROGRAM=<pellixsim> -DWORK=<scratch directory> -P pellixsim_reproducible.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# Scattered pages and buffers off their page boundaries, so that every PRD entry and DMA segment
# carries an address of its own.
file(WRITE "${WORK}/machine.toml" "[port]
placement = 'scattered'
data_misalign = 100
srb_extension_misalign = 4
uncached_misalign = 16
")

# One run's environment settings each, separated by spaces.
set(heaps
  "MALLOC_PERTURB_=0"
  "MALLOC_PERTURB_=165 GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4097:glibc.malloc.top_pad=12345"
  "MALLOC_PERTURB_=90 GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.tcache_count=0")
set(failures "")
set(run 0)
foreach(heap IN LISTS heaps)
  separate_arguments(env_args UNIX_COMMAND "${heap}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${env_args}
            "${PROGRAM}" --machine "${WORK}/machine.toml" --options=dmabm --trace
            --vcd "${WORK}/run${run}.vcd"
            read 0 16 write 5 2 pattern 3 check 7 4 inquiry read 30 130
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT status STREQUAL "0")
    string(APPEND failures "run under ${heap}: status ${status}, stderr ${err}\n")
  endif()
  # The host time the run took is the one line that may differ.
  string(REGEX REPLACE "\n *host time[^\n]*" "" out "${out}")
  file(WRITE "${WORK}/run${run}.out" "${out}")
  math(EXPR run "${run} + 1")
endforeach()

file(READ "${WORK}/run0.out" first)
if(NOT first MATCHES "engine: start dma to memory, table [0-9A-F]+")
  string(APPEND failures "the trace shows no bus-master transfer: nothing to compare\n")
endif()
file(READ "${WORK}/run0.vcd" first_vcd)
string(LENGTH "${first_vcd}" vcd_length)
if(vcd_length LESS 1000)
  string(APPEND failures "the waveform holds only ${vcd_length} bytes\n")
endif()
math(EXPR last "${run} - 1")
foreach(i RANGE 1 ${last})
  list(GET heaps ${i} heap)
  foreach(kind out vcd)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                            "${WORK}/run0.${kind}" "${WORK}/run${i}.${kind}"
                    RESULT_VARIABLE differ)
    if(NOT differ STREQUAL "0")
      string(APPEND failures "the ${kind} of the run under ${heap} differs from the first run's "
                             "(${WORK}/run0.${kind} against ${WORK}/run${i}.${kind})\n")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
