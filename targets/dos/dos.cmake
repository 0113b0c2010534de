# The real MS-DOS program LUMIGRAB.COM, its floppy image and the DOSBox test
# helpers, built with the host's g++ and binutils as 16-bit real-mode code.
# Included by the top-level CMakeLists.txt.

set(LUMI_DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(LUMI_DOS_SRC ${CMAKE_SOURCE_DIR}/targets/dos)

find_program(LUMI_LD NAMES ld REQUIRED)
find_program(LUMI_OBJCOPY NAMES objcopy REQUIRED)
find_program(LUMI_OBJDUMP NAMES objdump REQUIRED)
find_program(LUMI_NM NAMES nm REQUIRED)
find_program(LUMI_MFORMAT NAMES mformat)
find_program(LUMI_MCOPY NAMES mcopy)

# -fno-pie: the program sits at fixed addresses.  A 4-byte stack alignment
# suits a 386 and saves stack.  No libraries: runtime.cpp has the few
# routines the compiler calls.
set(LUMI_DOS_FLAGS -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-pie -fno-pic -fno-stack-protector
  -fno-threadsafe-statics -fno-tree-loop-distribute-patterns
  -mpreferred-stack-boundary=2 -fomit-frame-pointer -Os -Wall -Wextra -std=gnu++20 -I${CMAKE_SOURCE_DIR})

# Compiles one source into ${LUMI_DOS_DIR}/obj; appends the object to out_list.
# C++ objects carry the compiler's intermediate code too, so that LUMIGRAB.COM
# is optimised across sources at link time: the platform operations stay free
# functions of their own sources, chosen by the link, and still inline into
# the core's polling loops (an out-of-line port read costs a 386 two
# microseconds, as long as the card's ready window).  The test programs link
# the same objects' ordinary code.
function(lumi_dos_compile src out_list)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REPLACE "/" "_" name ${rel})
  set(obj ${LUMI_DOS_DIR}/obj/${name}.o)
  set(lto)
  if(src MATCHES "\\.cpp$")
    set(lto -flto -ffat-lto-objects)
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMI_DOS_DIR}/obj
    COMMAND ${CMAKE_CXX_COMPILER} ${LUMI_DOS_FLAGS} ${lto} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src} DEPFILE ${obj}.d VERBATIM)
  set(${out_list} ${${out_list}} ${obj} PARENT_SCOPE)
endfunction()

# The portable core, compiled once for every DOS program; dos16_core builds
# it even when no DOS program is asked for.
set(LUMI_DOS_CORE_OBJECTS)
foreach(src ${LUMI_CORE_SOURCES})
  lumi_dos_compile(${src} LUMI_DOS_CORE_OBJECTS)
endforeach()
add_custom_target(dos16_core ALL DEPENDS ${LUMI_DOS_CORE_OBJECTS})

set(LUMI_DOS_OBJECTS)
lumi_dos_compile(${LUMI_DOS_SRC}/crt0.S LUMI_DOS_OBJECTS)  # first: _start at 100h
list(APPEND LUMI_DOS_OBJECTS ${LUMI_DOS_CORE_OBJECTS})
file(GLOB LUMI_DOS_PLATFORM_SOURCES CONFIGURE_DEPENDS ${LUMI_DOS_SRC}/*.cpp)
foreach(src ${LUMI_DOS_PLATFORM_SOURCES})
  lumi_dos_compile(${src} LUMI_DOS_OBJECTS)
endforeach()

set(LUMI_DOS_LDFLAGS -m elf_i386 -nostdlib -T ${LUMI_DOS_SRC}/lumigrab.ld
  --orphan-handling=warn --no-warn-rwx-segments)

# Links an ELF file at the .COM addresses and takes the .COM out of it; with
# LTO, through the compiler, optimising across sources.
function(lumi_dos_program name)
  cmake_parse_arguments(P "LTO" "" "OBJECTS;LDFLAGS" ${ARGN})
  if(P_LTO)
    set(link ${CMAKE_CXX_COMPILER} ${LUMI_DOS_FLAGS} -flto -no-pie -nostdlib -Wl,--build-id=none)
    foreach(flag ${LUMI_DOS_LDFLAGS} ${P_LDFLAGS} -Map=${LUMI_DOS_DIR}/${name}.map)
      list(APPEND link -Wl,${flag})
    endforeach()
  else()
    set(link ${LUMI_LD} ${LUMI_DOS_LDFLAGS} ${P_LDFLAGS} -Map=${LUMI_DOS_DIR}/${name}.map)
  endif()
  add_custom_command(OUTPUT ${LUMI_DOS_DIR}/${name}.COM ${LUMI_DOS_DIR}/${name}.ELF
    COMMAND ${link}
      -o ${LUMI_DOS_DIR}/${name}.ELF ${P_OBJECTS}
    COMMAND ${LUMI_OBJCOPY} -O binary ${LUMI_DOS_DIR}/${name}.ELF ${LUMI_DOS_DIR}/${name}.COM
    COMMAND ${CMAKE_COMMAND} -DCOM=${LUMI_DOS_DIR}/${name}.COM -DELF=${LUMI_DOS_DIR}/${name}.ELF
      -DNM=${LUMI_NM} -P ${LUMI_DOS_SRC}/report_size.cmake
    DEPENDS ${P_OBJECTS} ${LUMI_DOS_SRC}/lumigrab.ld ${LUMI_DOS_SRC}/report_size.cmake VERBATIM)
endfunction()

lumi_dos_program(LUMIGRAB LTO OBJECTS ${LUMI_DOS_OBJECTS})

# The instruction check: nothing newer than the 386 in the code.
set(LUMI_DOS_CHECK_COMMAND ${CMAKE_COMMAND} -DELF=${LUMI_DOS_DIR}/LUMIGRAB.ELF
  -DOBJDUMP=${LUMI_OBJDUMP} -P ${LUMI_DOS_SRC}/check_code.cmake)
add_custom_command(OUTPUT ${LUMI_DOS_DIR}/code_check.stamp
  COMMAND ${LUMI_DOS_CHECK_COMMAND}
  COMMAND ${CMAKE_COMMAND} -E touch ${LUMI_DOS_DIR}/code_check.stamp
  DEPENDS ${LUMI_DOS_DIR}/LUMIGRAB.ELF ${LUMI_DOS_SRC}/check_code.cmake VERBATIM)
add_test(NAME dos_code_is_386 COMMAND ${LUMI_DOS_CHECK_COMMAND})

# The check itself, on a sample of instructions that a 386 lacks.
set(sample ${LUMI_DOS_DIR}/obj/not386.elf)
add_custom_command(OUTPUT ${sample}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMI_DOS_DIR}/obj
  COMMAND ${CMAKE_CXX_COMPILER} -m16 -c ${CMAKE_SOURCE_DIR}/tests/dosbox/not386.S -o ${sample}.o
  COMMAND ${LUMI_LD} -m elf_i386 -nostdlib -Ttext=0x100 -o ${sample} ${sample}.o
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/dosbox/not386.S VERBATIM)
add_test(NAME dos_code_check_finds_newer_instructions
  COMMAND ${CMAKE_COMMAND} -DELF=${sample} -DOBJDUMP=${LUMI_OBJDUMP} -P ${LUMI_DOS_SRC}/check_code.cmake)
set_tests_properties(dos_code_check_finds_newer_instructions PROPERTIES
  PASS_REGULAR_EXPRESSION "instructions a 386 does not have: cmovne;bswap;%xmm0")

# The boot-free floppy: LUMIGRAB.COM and README.TXT (CR LF line ends).
set(LUMI_DOS_OUTPUTS ${LUMI_DOS_DIR}/LUMIGRAB.COM ${LUMI_DOS_DIR}/code_check.stamp)
if(LUMI_MFORMAT AND LUMI_MCOPY)
  set(img ${LUMI_DOS_DIR}/lumigrab.img)
  add_custom_command(OUTPUT ${img}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${img}
    COMMAND ${LUMI_MFORMAT} -C -f 1440 -v LUMIGRAB -i ${img} ::
    COMMAND ${LUMI_MCOPY} -i ${img} ${LUMI_DOS_DIR}/LUMIGRAB.COM ::LUMIGRAB.COM
    COMMAND ${LUMI_MCOPY} -t -i ${img} ${LUMI_DOS_SRC}/README.TXT ::README.TXT
    DEPENDS ${LUMI_DOS_DIR}/LUMIGRAB.COM ${LUMI_DOS_SRC}/README.TXT VERBATIM)
  list(APPEND LUMI_DOS_OUTPUTS ${img})
else()
  message(STATUS "mtools not found: build/dos/lumigrab.img will not be made")
endif()

# Test helpers for DOSBox: KEYS.COM and VIDMODE.COM from assembly, and
# LUMIPROB.COM, the program with a recorder wrapped around some platform
# operations.
set(LUMI_DOSBOX_SRC ${CMAKE_SOURCE_DIR}/tests/dosbox)
foreach(helper keys vidmode)
  string(TOUPPER ${helper} upper)
  set(obj ${LUMI_DOS_DIR}/obj/${helper}.o)
  add_custom_command(OUTPUT ${LUMI_DOS_DIR}/${upper}.COM
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMI_DOS_DIR}/obj
    COMMAND ${CMAKE_CXX_COMPILER} -m16 -c ${LUMI_DOSBOX_SRC}/${helper}.S -o ${obj}
    COMMAND ${LUMI_LD} -m elf_i386 -nostdlib -Ttext=0x100 --oformat binary -o ${LUMI_DOS_DIR}/${upper}.COM ${obj}
    DEPENDS ${LUMI_DOSBOX_SRC}/${helper}.S VERBATIM)
  list(APPEND LUMI_DOS_OUTPUTS ${LUMI_DOS_DIR}/${upper}.COM)
endforeach()
# NAMES.COM: DOS's file calls on a table of names (tests/conform_names_test.cpp).
set(obj ${LUMI_DOS_DIR}/obj/names.o)
add_custom_command(OUTPUT ${LUMI_DOS_DIR}/NAMES.COM
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMI_DOS_DIR}/obj
  COMMAND ${CMAKE_CXX_COMPILER} -m16 -c ${CMAKE_SOURCE_DIR}/tests/conform/names.S -o ${obj}
  COMMAND ${LUMI_LD} -m elf_i386 -nostdlib -Ttext=0x100 --oformat binary -o ${LUMI_DOS_DIR}/NAMES.COM ${obj}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/conform/names.S VERBATIM)
list(APPEND LUMI_DOS_OUTPUTS ${LUMI_DOS_DIR}/NAMES.COM)

set(LUMI_PROBE_OBJECTS ${LUMI_DOS_OBJECTS})
lumi_dos_compile(${LUMI_DOSBOX_SRC}/probe.cpp LUMI_PROBE_OBJECTS)
lumi_dos_program(LUMIPROB OBJECTS ${LUMI_PROBE_OBJECTS}
  LDFLAGS --wrap=_Z7port_int --wrap=_Z23port_poll_until_changedttth --wrap=_Z14interrupts_offv --wrap=_Z12program_exith
          --wrap=_Z13lumigrab_mainiPPc)
list(APPEND LUMI_DOS_OUTPUTS ${LUMI_DOS_DIR}/LUMIPROB.COM)

# CONFORM.COM, the conformance harness (tests/conform): the renderers'
# pixel steps in every mode, compared with the simulated PC by
# tests/conform_test.cpp, which also links the same source natively.
set(LUMI_CONFORM_SRC ${CMAKE_SOURCE_DIR}/tests/conform)
set(LUMI_CONFORM_OBJECTS ${LUMI_DOS_OBJECTS})
lumi_dos_compile(${LUMI_CONFORM_SRC}/conform.cpp LUMI_CONFORM_OBJECTS)
lumi_dos_compile(${LUMI_CONFORM_SRC}/conform_dos.cpp LUMI_CONFORM_OBJECTS)
lumi_dos_program(CONFORM OBJECTS ${LUMI_CONFORM_OBJECTS} LDFLAGS --wrap=_Z13lumigrab_mainiPPc)
list(APPEND LUMI_DOS_OUTPUTS ${LUMI_DOS_DIR}/CONFORM.COM)
add_test(NAME dos_conform_code_is_386 COMMAND ${CMAKE_COMMAND} -DELF=${LUMI_DOS_DIR}/CONFORM.ELF
  -DOBJDUMP=${LUMI_OBJDUMP} -P ${LUMI_DOS_SRC}/check_code.cmake)
target_sources(lumitests PRIVATE ${LUMI_CONFORM_SRC}/conform.cpp)

add_custom_target(lumidos ALL DEPENDS ${LUMI_DOS_OUTPUTS} ${sample})
# The core's 16-bit objects are built once, by dos16_core: the programs'
# target waits for it, so that no two targets compile the same object at
# once in a parallel build.
add_dependencies(lumidos dos16_core)

# The DOSBox tests (tests/dos_test.cpp) find the programs here; the command
# tail splitting is also tested on the host.
add_dependencies(lumitests lumidos)
target_compile_definitions(lumitests PRIVATE LUMI_DOS_DIR="${LUMI_DOS_DIR}")
target_sources(lumitests PRIVATE ${LUMI_DOS_SRC}/command_tail.cpp)
