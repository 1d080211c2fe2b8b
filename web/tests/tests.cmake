# The browser build's tests, included by web/CMakeLists.txt:
#
#  - the module's conversion cases and sample traces, the native test programs compiled to
#    WebAssembly with the same flags as the converter and run under Node, and the linked-in
#    module's own tests (web/tests/linked_module_test.cpp);
#  - the converter as the site ships it, under Node, against vw3 (converter.test.mjs);
#  - the site in headless Chromium through puppeteer-core (the other *.test.mjs), with the system
#    Chromium; the screenshots and downloads stay in browser-artefacts/ of this tree.
#
# The tests that compare with vw3 take it from $QXVW3_VW3 or QXVW3_VW3; the browser tests skip
# (exit status 77, with the reason) without Chromium, npm or vw3.
enable_testing()
include(GoogleTest)

# Node runs the test programs; the toolchain file's default passes Node a flag it no longer knows.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QXVW3_NODE})

# GoogleTest from the sources Debian ships with libgtest-dev, built with Emscripten: no threads.
set(googletest_source /usr/src/googletest)
if(NOT EXISTS ${googletest_source}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are not in ${googletest_source}: tools/install-packages web "
    "installs them, or configure with -DQXVW3_WEB_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
set(gtest_disable_pthreads ON)
add_subdirectory(${googletest_source} googletest EXCLUDE_FROM_ALL)

# The module with the tests' counting heap, as tests/CMakeLists.txt links it natively.
add_library(wasm_testable STATIC ${QXVW3_ROOT}/tests/support/test_heap.cpp $<TARGET_OBJECTS:qxvw3_core>)
target_include_directories(wasm_testable PUBLIC ${QXVW3_ROOT} ${QXVW3_ROOT}/interface)
target_compile_definitions(wasm_testable PUBLIC QXVW3_BUILDING_MODULE)

file(GLOB wasm_support CONFIGURE_DEPENDS ${QXVW3_ROOT}/tests/support/*.cpp)
list(REMOVE_ITEM wasm_support ${QXVW3_ROOT}/tests/support/test_heap.cpp)
add_library(wasm_test_support STATIC ${wasm_support} ${QXVW3_ROOT}/host/lib/writers/trace_sink.cpp)
target_include_directories(wasm_test_support PUBLIC ${QXVW3_ROOT}/host)
target_link_libraries(wasm_test_support PUBLIC wasm_testable gtest)

# Node reads the tests' files from the disk; the WebAssembly is embedded, so that the program is
# one file that any Node runs.
set(wasm_test_flags -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1)

# wasm_test(NAME SOURCES...): a GoogleTest program, its cases registered with ctest.
function(wasm_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE wasm_test_support gtest_main)
  target_compile_definitions(${name} PRIVATE
    QXVW3_SOURCE_DIR="${QXVW3_ROOT}" QXVW3_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_options(${name} PRIVATE ${wasm_test_flags})
  qxvw3_warnings(${name})
  gtest_discover_tests(${name} TEST_PREFIX "wasm." DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 LABELS wasm)
endfunction()

# Every source of the native format_tests, and the samples' tests.
file(GLOB wasm_format_sources CONFIGURE_DEPENDS ${QXVW3_ROOT}/tests/format/*.cpp)
wasm_test(wasm_format_tests ${wasm_format_sources})
file(GLOB wasm_format_cases CONFIGURE_DEPENDS ${QXVW3_ROOT}/tests/format/cases/*.txt)
set_source_files_properties(${QXVW3_ROOT}/tests/format/cases_test.cpp PROPERTIES OBJECT_DEPENDS "${wasm_format_cases}")
wasm_test(wasm_sample_tests ${QXVW3_ROOT}/tests/samples/sample_tests.cpp ${QXVW3_ROOT}/tests/samples/sample_source.cpp)
target_include_directories(wasm_sample_tests PRIVATE ${QXVW3_ROOT})

# The module loader's linked-in form and the converter's path through the host library, with the
# module's own heap, as the converter links them.
add_executable(wasm_linked_module_tests tests/linked_module_test.cpp ${QXVW3_ROOT}/platform/heap.cpp
  $<TARGET_OBJECTS:qxvw3_core>)
target_include_directories(wasm_linked_module_tests PRIVATE ${QXVW3_ROOT})
target_link_libraries(wasm_linked_module_tests PRIVATE qxvw3_web_host gtest_main)
target_compile_definitions(wasm_linked_module_tests PRIVATE QXVW3_SOURCE_DIR="${QXVW3_ROOT}")
target_link_options(wasm_linked_module_tests PRIVATE ${wasm_test_flags})
qxvw3_warnings(wasm_linked_module_tests)
gtest_discover_tests(wasm_linked_module_tests TEST_PREFIX "wasm." DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 LABELS wasm)

# ---- The site under Node and in Chromium ------------------------------------------------------

# puppeteer-core from the npm registry, as web/package-lock.json pins it, into this tree. It never
# downloads a browser: the tests drive the system Chromium.
set(npm_dir ${CMAKE_BINARY_DIR}/npm)
find_program(QXVW3_NPM npm)
if(QXVW3_NPM)
  add_custom_command(OUTPUT ${npm_dir}/node_modules/puppeteer-core/package.json
    COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/package.json
      ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json ${npm_dir}
    COMMAND ${CMAKE_COMMAND} -E env PUPPETEER_SKIP_DOWNLOAD=1
      ${QXVW3_NPM} ci --prefix ${npm_dir} --no-audit --no-fund --ignore-scripts --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${npm_dir}/node_modules/puppeteer-core/package.json
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/package.json ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json
    COMMENT "Installing puppeteer-core with npm ci"
    VERBATIM)
  add_custom_target(browser_test_packages ALL DEPENDS ${npm_dir}/node_modules/puppeteer-core/package.json)
endif()

set(web_test_environment
  QXVW3_SOURCE_DIR=${QXVW3_ROOT}
  QXVW3_WEB_SITE=${QXVW3_WEB_SITE}
  QXVW3_WEB_CONVERTER=$<TARGET_FILE:qxvw3_converter>
  QXVW3_WEB_NODE_MODULES=${npm_dir}/node_modules
  QXVW3_WEB_ARTEFACTS=${CMAKE_BINARY_DIR}/browser-artefacts
  QXVW3_VW3_DEFAULT=${QXVW3_VW3}
  QXVW3_CHROMIUM_DEFAULT=${QXVW3_CHROMIUM})

# web_node_test(NAME FILE [SERIAL]): a test file of node:test cases; exit status 77 is a skip.
function(web_node_test name file)
  add_test(NAME ${name} COMMAND ${QXVW3_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${file})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${web_test_environment}" SKIP_RETURN_CODE 77
    TIMEOUT 300 LABELS web)
  if(ARGN STREQUAL "SERIAL")
    # Timed: nothing else runs beside it.
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

web_node_test(web.converter converter.test.mjs)
web_node_test(browser.samples samples.test.mjs)
web_node_test(browser.options options.test.mjs)
web_node_test(browser.non_documents non_documents.test.mjs)
web_node_test(browser.content_security content_security.test.mjs)
web_node_test(browser.phone phone.test.mjs)
web_node_test(browser.large_document large_document.test.mjs SERIAL)
