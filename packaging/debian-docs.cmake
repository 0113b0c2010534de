# Run by cpack after it has installed the package's files and before it
# packs them: adds what a Debian package has beside them, and refuses a
# package whose dependencies could not be read.
#
#   usr/share/doc/lumigrab/copyright           packaging/copyright
#   usr/share/doc/lumigrab/changelog.Debian.gz packaging/changelog, gzip -9n
#                                              (no name or time in it, so
#                                              the same changelog gives the
#                                              same bytes)
#   usr/share/lintian/overrides/lumigrab       packaging/lintian-overrides

# Without dpkg-shlibdeps, cpack would make a package with no Depends at
# all, which installs and then does not run.
find_program(LUMI_SHLIBDEPS dpkg-shlibdeps)
find_program(LUMI_FILE file)
if(CPACK_GENERATOR STREQUAL "DEB" AND (NOT LUMI_SHLIBDEPS OR NOT LUMI_FILE))
  message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps (package dpkg-dev) and file "
    "to find its dependencies: run tools/install-deps")
endif()
find_program(LUMI_GZIP gzip REQUIRED)

set(docdir ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_LUMI_DOCDIR})
file(MAKE_DIRECTORY ${docdir})
file(COPY_FILE ${CPACK_LUMI_COPYRIGHT} ${docdir}/copyright)
execute_process(COMMAND ${LUMI_GZIP} -9nc ${CPACK_LUMI_CHANGELOG}
  OUTPUT_FILE ${docdir}/changelog.Debian.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${CPACK_LUMI_CHANGELOG}")
endif()
set(overrides ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(COPY_FILE ${CPACK_LUMI_LINTIAN_OVERRIDES} ${overrides}/${CPACK_PACKAGE_NAME})
file(CHMOD ${docdir}/copyright ${docdir}/changelog.Debian.gz ${overrides}/${CPACK_PACKAGE_NAME}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
