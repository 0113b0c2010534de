# The DOS package, build/dos/LUMIGRAB.ZIP (target dos_package, part of the
# default build; the install rule puts it under share/lumigrab/), laid out
# as DOS distributions lay out a program:
#   APPINFO/LUMIGRAB.LSM          its Linux Software Map entry
#   BIN/LUMIGRAB.COM              the program
#   DOC/LUMIGRAB/LUMIGRAB.TXT     the manual, code page 437 with CR LF
#   SOURCE/LUMIGRAB/SOURCES.ZIP   the core and targets/dos, by their paths
# and build/dos/LUMIGRAB.TXT, the manual the floppy image carries too.
# Made by package.py from LUMIGRAB.TXT (UTF-8, LF, at most 79 columns a
# line: the build stops on a longer line or a character code page 437
# lacks) and the LSM template LUMIGRAB.LSM.  Included from this folder's
# CMakeLists.txt.

# The version is the one LUMIGRAB.COM prints on its summary screen.
file(STRINGS ${CMAKE_SOURCE_DIR}/driver/driver.cpp lumi_banner
  REGEX "Lumigrab Stand-Alone Driver Version [0-9.]+")
string(REGEX MATCH "Version ([0-9.]+)" lumi_banner "${lumi_banner}")
set(LUMI_DOS_VERSION ${CMAKE_MATCH_1})
if(NOT LUMI_DOS_VERSION)
  message(FATAL_ERROR "driver/driver.cpp has no \"Lumigrab Stand-Alone Driver Version\" line to take the DOS package's version from")
endif()

# Every date in the package is the time of the commit the build was
# configured at, so that one commit gives the same package on any machine
# on any day; SOURCE_DATE_EPOCH, when set, takes its place (as the Debian
# package build sets it), and a tree without git takes the newest of the
# package's sources.
set(LUMI_DOS_SOURCE_GLOBS)
foreach(folder board common driver export platform render targets/dos)
  list(APPEND LUMI_DOS_SOURCE_GLOBS ${CMAKE_SOURCE_DIR}/${folder}/*)
endforeach()
file(GLOB_RECURSE LUMI_DOS_PACKAGE_SOURCES CONFIGURE_DEPENDS ${LUMI_DOS_SOURCE_GLOBS})
list(FILTER LUMI_DOS_PACKAGE_SOURCES EXCLUDE REGEX "/__pycache__/|\\.pyc$")
list(SORT LUMI_DOS_PACKAGE_SOURCES)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LUMI_DOS_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct HEAD
    OUTPUT_VARIABLE LUMI_DOS_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE lumi_git_status)
  if(NOT lumi_git_status EQUAL 0 OR NOT LUMI_DOS_EPOCH MATCHES "^[0-9]+$")
    set(LUMI_DOS_EPOCH 0)
    foreach(src ${LUMI_DOS_PACKAGE_SOURCES})
      file(TIMESTAMP ${src} lumi_time "%s" UTC)
      if(lumi_time GREATER LUMI_DOS_EPOCH)
        set(LUMI_DOS_EPOCH ${lumi_time})
      endif()
    endforeach()
    message(STATUS "No git commit: the DOS package is dated by its newest source")
  endif()
endif()

set(LUMI_DOS_PACKAGE_SCRIPT ${LUMI_DOS_SRC}/package.py)
set(LUMI_DOS_MANUAL ${LUMI_DOS_DIR}/LUMIGRAB.TXT)
add_custom_command(OUTPUT ${LUMI_DOS_MANUAL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMI_DOS_DIR}
  COMMAND ${Python3_EXECUTABLE} ${LUMI_DOS_PACKAGE_SCRIPT} manual
    ${LUMI_DOS_SRC}/LUMIGRAB.TXT ${LUMI_DOS_MANUAL} --version ${LUMI_DOS_VERSION}
  DEPENDS ${LUMI_DOS_SRC}/LUMIGRAB.TXT ${LUMI_DOS_PACKAGE_SCRIPT} VERBATIM)

set(LUMI_DOS_PACKAGE ${LUMI_DOS_DIR}/LUMIGRAB.ZIP)
add_custom_command(OUTPUT ${LUMI_DOS_PACKAGE}
  COMMAND ${Python3_EXECUTABLE} ${LUMI_DOS_PACKAGE_SCRIPT} package ${LUMI_DOS_PACKAGE}
    --version ${LUMI_DOS_VERSION} --epoch ${LUMI_DOS_EPOCH}
    --com ${LUMI_DOS_DIR}/LUMIGRAB.COM --manual ${LUMI_DOS_MANUAL} --lsm ${LUMI_DOS_SRC}/LUMIGRAB.LSM
    --source-root ${CMAKE_SOURCE_DIR} --sources ${LUMI_DOS_PACKAGE_SOURCES}
  DEPENDS ${LUMI_DOS_DIR}/LUMIGRAB.COM ${LUMI_DOS_MANUAL} ${LUMI_DOS_SRC}/LUMIGRAB.LSM
    ${LUMI_DOS_PACKAGE_SCRIPT} ${LUMI_DOS_PACKAGE_SOURCES} VERBATIM)
add_custom_target(dos_package ALL DEPENDS ${LUMI_DOS_PACKAGE})
# LUMIGRAB.COM and the manual are lumidos's (the floppy image has them
# too): the package waits for them there, so that no two targets make the
# same file at once.
add_dependencies(dos_package lumidos)
