# The web page (apps/web) from the host build: the target `web` (the
# emscripten build in build/web-build, the page in build/web) and the
# page's test, which runs it in headless Chromium and compares its files
# with lumisim's.  Both skip (status 77) where the tools are missing.
set(LUMI_WEB_BUILD ${CMAKE_BINARY_DIR}/web-build)
set(LUMI_WEB_DIR ${CMAKE_BINARY_DIR}/web)
set(lumi_web_build_command sh ${CMAKE_SOURCE_DIR}/apps/web/build-page ${CMAKE_SOURCE_DIR} ${LUMI_WEB_BUILD} ${LUMI_WEB_DIR})
add_custom_target(web COMMAND ${lumi_web_build_command} USES_TERMINAL VERBATIM)
add_test(NAME web_build COMMAND ${lumi_web_build_command})
set_tests_properties(web_build PROPERTIES FIXTURES_SETUP web_page SKIP_RETURN_CODE 77 TIMEOUT 900)
# Debian's Python, which has Debian's selenium (python3-selenium).
find_program(LUMI_WEB_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT LUMI_WEB_PYTHON)
  set(LUMI_WEB_PYTHON ${Python3_EXECUTABLE})
endif()
add_test(NAME web_page COMMAND ${LUMI_WEB_PYTHON} ${CMAKE_SOURCE_DIR}/apps/web/page_test.py
  --web ${LUMI_WEB_DIR} --lumisim $<TARGET_FILE:lumisim>)
set_tests_properties(web_page PROPERTIES FIXTURES_REQUIRED web_page SKIP_RETURN_CODE 77 TIMEOUT 600)
