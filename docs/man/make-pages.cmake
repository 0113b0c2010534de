# Makes the man pages for a tree installed under PREFIX: the version, the
# date and the folders they name filled in, each page compressed as Debian
# keeps man pages (gzip -9n: no name or time stamp in it, so the same page
# gives the same bytes).  Run by the build, for build/man, and by the
# install, for the prefix it installs under (`cmake --install --prefix`,
# cpack's /usr), so that the pages name the folders they were installed
# with.
#
#   PAGES_SOURCE  this folder         PAGES_OUT   where the pages go
#   PREFIX        the install prefix  KEEP_PLAIN  keep the uncompressed page too
#   MODULEDIR, PKGDATADIR, DOCDIR     the folders, relative to PREFIX
#   VERSION, DATE, GZIP
foreach(dir MODULEDIR PKGDATADIR DOCDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(LUMI_INSTALL_FULL_${dir} "${${dir}}")
  else()
    set(LUMI_INSTALL_FULL_${dir} "${PREFIX}/${${dir}}")
  endif()
endforeach()
set(LUMI_VERSION "${VERSION}")
set(LUMI_MAN_DATE "${DATE}")
foreach(page lumigrab.1 lumisim.1)
  configure_file("${PAGES_SOURCE}/${page}.in" "${PAGES_OUT}/${page}" @ONLY)
  set(keep)
  if(KEEP_PLAIN)
    set(keep -k)
  endif()
  execute_process(COMMAND "${GZIP}" -9nf ${keep} "${PAGES_OUT}/${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${PAGES_OUT}/${page}")
  endif()
endforeach()
