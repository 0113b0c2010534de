# What `cmake --install build [--prefix P]` puts where, in the standard
# folders (GNUInstallDirs), by component:
#
#   programs  bin/lumigrab, bin/lumisim, the media module they load
#             (lib/lumigrab/lumimedia.so), the man pages
#             (share/man/man1) and the bash completions
#             (share/bash-completion/completions)
#   dos       LUMIGRAB.COM, its README.TXT, the floppy image and the DOS
#             package, in share/lumigrab/
#   web       the web page, share/lumigrab/web/, when `cmake --build build
#             --target web` made it whole
#   doc       README.md and docs/, in share/doc/lumigrab/
#
# The installed programs need nothing of the source or build trees: the
# fonts are in them, and they find the media module beside themselves (the
# build's bin/) or in the module folder, relative to their own folder, so
# the tree can be installed under any prefix and moved.
include(GNUInstallDirs)

set(LUMI_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/lumigrab)
set(LUMI_INSTALL_PKGDATADIR ${CMAKE_INSTALL_DATADIR}/lumigrab)
set(LUMI_INSTALL_COMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The media module's folder as the programs look for it, from their own.
file(RELATIVE_PATH lumi_module_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/lumigrab)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/host/media_module.cpp TARGET_DIRECTORY lumisimpc APPEND PROPERTY
  COMPILE_DEFINITIONS LUMI_MEDIA_MODULE_INSTALL_DIR="${lumi_module_from_bin}")

add_subdirectory(${CMAKE_SOURCE_DIR}/docs/man ${CMAKE_BINARY_DIR}/docs/man)

install(TARGETS lumigrab lumisim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(TARGETS lumimedia LIBRARY DESTINATION ${LUMI_INSTALL_MODULEDIR} COMPONENT programs)
# The man pages are made again for the prefix installed under, which may
# not be the one configured (--prefix; cpack's /usr), so that they name the
# folders the tree is in.
string(REPLACE ";" "\" \"" lumi_man_arguments "${LUMI_MAN_ARGUMENTS}")
install(CODE "
  set(lumi_man \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  message(STATUS \"Installing: \${lumi_man}/lumigrab.1.gz, lumisim.1.gz\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\" \"${lumi_man_arguments}\" \"-DPREFIX=\${CMAKE_INSTALL_PREFIX}\"
    \"-DPAGES_OUT=\${lumi_man}\" -P \"${LUMI_MAN_SCRIPT}\" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"The man pages could not be made in \${lumi_man}\")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${lumi_man}/lumigrab.1.gz\" \"\${lumi_man}/lumisim.1.gz\")"
  COMPONENT programs)
# One script completes both commands; bash-completion loads it by the
# command's name.
foreach(command lumigrab lumisim)
  install(FILES ${CMAKE_SOURCE_DIR}/apps/completion.bash DESTINATION ${LUMI_INSTALL_COMPLETIONDIR}
    RENAME ${command} COMPONENT programs)
endforeach()

# The DOS program and what comes with it; the floppy image needs mtools
# and the package its own tools, so an install without them goes on
# without.
install(FILES ${LUMI_DOS_DIR}/LUMIGRAB.COM ${CMAKE_SOURCE_DIR}/targets/dos/README.TXT
  DESTINATION ${LUMI_INSTALL_PKGDATADIR} COMPONENT dos)
install(FILES ${LUMI_DOS_DIR}/lumigrab.img ${LUMI_DOS_DIR}/LUMIGRAB.ZIP
  DESTINATION ${LUMI_INSTALL_PKGDATADIR} COMPONENT dos OPTIONAL)

# The web page only when whole: a web build that failed, or never ran,
# leaves the page's own files without the program.
set(lumi_web ${CMAKE_BINARY_DIR}/web)
install(CODE "
  if(EXISTS \"${lumi_web}/lumigrab.wasm\" AND EXISTS \"${lumi_web}/lumigrab.js\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${LUMI_INSTALL_PKGDATADIR}/web\" TYPE DIRECTORY FILES \"${lumi_web}/\")
  else()
    message(STATUS \"No web page to install: cmake --build ${CMAKE_BINARY_DIR} --target web makes it\")
  endif()" COMPONENT web)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc
  PATTERN man EXCLUDE)

# The tests of the pages, the completion and the install (tests/
# install_test.cpp) find them here.
if(TARGET lumitests)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/install_test.cpp TARGET_DIRECTORY lumitests APPEND PROPERTY
    COMPILE_DEFINITIONS LUMI_MAN_DIR="${LUMI_MAN_DIR}" LUMI_BUILD_DIR="${CMAKE_BINARY_DIR}"
    LUMI_CMAKE_COMMAND="${CMAKE_COMMAND}" LUMI_INSTALL_MODULEDIR="${LUMI_INSTALL_MODULEDIR}")
  add_dependencies(lumitests man)
endif()
