# The web page: the driver on the simulated PC in a browser, its monitor
# on a canvas.
#
# In a build configured with emscripten (emcmake cmake -S . -B build-web)
# this is the one program: the core, the simulated PC, the command-line
# front end and the monitor, compiled to WebAssembly with the page's entry
# (web_main.cpp) in place of the window, the terminal view and recordings,
# which need the host's libraries.  The page is build-web/web/index.html.
# (The host build's side, the target `web` and the page's test, is
# web_test.cmake.)

set(LUMI_WEB_PAGE_FILES index.html page.js page.css)

if(EMSCRIPTEN)
  if(NOT LUMI_WEB_OUTPUT)
    set(LUMI_WEB_OUTPUT ${CMAKE_BINARY_DIR}/web)
  endif()
  add_executable(lumiweb apps/web/web_main.cpp apps/frontend.cpp apps/monitor.cpp apps/monitor_text.cpp)
  target_link_libraries(lumiweb PRIVATE lumisimpc)
  set_target_properties(lumiweb PROPERTIES OUTPUT_NAME lumigrab SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${LUMI_WEB_OUTPUT})
  # Asyncify lets the run wait (the monitor's pacing, a wait for a key, a
  # frame handed to the canvas) by returning to the browser's event loop
  # and resuming where it was: the run itself stays one call of the same
  # code as on the host, so its bytes are the same.
  target_link_options(lumiweb PRIVATE
    -sASYNCIFY -sASYNCIFY_STACK_SIZE=262144
    -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web -sFORCE_FILESYSTEM=1
    -sEXPORTED_RUNTIME_METHODS=ccall,FS)
  # The link runs emscripten's JavaScript optimiser under node, which needs
  # Debian's node-acorn: a node from elsewhere does not look in Debian's
  # module folder by itself.
  if(EXISTS /usr/share/nodejs/acorn)
    set_property(TARGET lumiweb PROPERTY RULE_LAUNCH_LINK "env NODE_PATH=/usr/share/nodejs")
  endif()
  foreach(f ${LUMI_WEB_PAGE_FILES})
    configure_file(${CMAKE_SOURCE_DIR}/apps/web/${f} ${LUMI_WEB_OUTPUT}/${f} COPYONLY)
  endforeach()
endif()

