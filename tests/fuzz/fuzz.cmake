# The fuzz targets (one *_fuzz.cpp each).  With LUMI_FUZZ (a clang build):
# libFuzzer programs build/bin/fuzz_NAME, run by tools/fuzz-run.  In the
# ordinary builds: build/bin/replay_NAME, which runs the target once on
# every input of its corpus (tests/fuzz/corpus/NAME), as the ctest test
# fuzz_corpus_NAME, so that an input that once found a fault keeps
# passing.  Both kinds go through the host file guard of fuzz_support.cpp.

set(LUMI_FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)

# The C library file calls the guard sees first.
set(LUMI_FUZZ_WRAPS open open64 openat creat fopen fopen64 unlink unlinkat rename renameat remove
  mkdir rmdir truncate chmod link symlink)
set(LUMI_FUZZ_WRAP_FLAGS)
foreach(fn ${LUMI_FUZZ_WRAPS})
  list(APPEND LUMI_FUZZ_WRAP_FLAGS -Wl,--wrap=${fn})
endforeach()

# ImageMagick's MagickCore reads the PCX files back in the pcx target.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LUMI_MAGICK QUIET MagickCore)
endif()

# Comparison tracing (libFuzzer's guide to the values a branch compares)
# only where the inputs steer: not in the card's polling loops, the
# renderers and the hardware models, which every run goes through some
# hundred thousand times and which would spend most of the time in the
# tracing (the dictionaries give the service numbers instead).
if(LUMI_FUZZ)
  file(GLOB LUMI_FUZZ_UNTRACED CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/board/*.cpp ${CMAKE_SOURCE_DIR}/render/*.cpp)
  list(APPEND LUMI_FUZZ_UNTRACED ${CMAKE_SOURCE_DIR}/sim/machine.cpp ${CMAKE_SOURCE_DIR}/sim/card.cpp
    ${CMAKE_SOURCE_DIR}/sim/video.cpp)
  set_source_files_properties(${LUMI_FUZZ_UNTRACED} PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
endif()

set(LUMI_FUZZ_TARGETS cmdline scene pcx dos)
foreach(name ${LUMI_FUZZ_TARGETS})
  if(name STREQUAL "pcx" AND NOT LUMI_MAGICK_FOUND)
    message(STATUS "MagickCore not found: the pcx fuzz target is not built")
    continue()
  endif()
  if(LUMI_FUZZ)
    set(exe fuzz_${name})
    add_executable(${exe} ${LUMI_FUZZ_DIR}/${name}_fuzz.cpp ${LUMI_FUZZ_DIR}/fuzz_support.cpp)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    set(exe replay_${name})
    add_executable(${exe} ${LUMI_FUZZ_DIR}/${name}_fuzz.cpp ${LUMI_FUZZ_DIR}/fuzz_support.cpp
      ${LUMI_FUZZ_DIR}/replay_main.cpp)
    add_test(NAME fuzz_corpus_${name} COMMAND ${exe} ${LUMI_FUZZ_DIR}/corpus/${name})
  endif()
  target_link_libraries(${exe} PRIVATE lumisimpc)
  target_link_options(${exe} PRIVATE ${LUMI_FUZZ_WRAP_FLAGS})
  if(name STREQUAL "cmdline")
    target_sources(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/targets/dos/command_tail.cpp)
  endif()
  if(name STREQUAL "pcx")
    # The include folders and definitions only: MagickCore's -fopenmp is
    # for building ImageMagick itself.
    set(defs)
    foreach(flag ${LUMI_MAGICK_CFLAGS_OTHER})
      if(flag MATCHES "^-D")
        string(SUBSTRING ${flag} 2 -1 def)
        list(APPEND defs ${def})
      endif()
    endforeach()
    target_include_directories(${exe} PRIVATE ${LUMI_MAGICK_INCLUDE_DIRS})
    target_compile_definitions(${exe} PRIVATE ${defs})
    target_link_libraries(${exe} PRIVATE ${LUMI_MAGICK_LINK_LIBRARIES})
  endif()
endforeach()
