# The editor and its web view: logic tests without a display, end-to-end tests
# through the real engine under Xvfb, and the bridge latency benchmark.
# Included from this folder's CMakeLists.txt.

find_package(X11 REQUIRED)
find_program(XVFB_RUN xvfb-run REQUIRED)

add_executable(vantorel_editor_tests editor_test.cpp webview_wire_test.cpp shallow_json_test.cpp helper_process_test.cpp)
target_link_libraries(vantorel_editor_tests PRIVATE vantorel_shell_under_test GTest::gtest)
gtest_discover_tests(vantorel_editor_tests DISCOVERY_MODE PRE_TEST)

# Tests that open windows need an X server; each run gets a virtual one.
set(VANTOREL_XVFB ${XVFB_RUN} -a -s "-screen 0 1920x1080x24")

# The web view looks for its helper beside the executable that hosts it; the
# copy follows every rebuild of the helper.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/vantorel-webview-helper
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vantorel-webview-helper> ${CMAKE_CURRENT_BINARY_DIR}/
  DEPENDS vantorel-webview-helper
  VERBATIM)
add_custom_target(vantorel-webview-helper-beside-tests DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/vantorel-webview-helper)

foreach(_target vantorel_webview_e2e_tests vantorel_bridge_latency_bench)
  if(_target STREQUAL vantorel_webview_e2e_tests)
    add_executable(${_target} webview_e2e_test.cpp)
    target_link_libraries(${_target} PRIVATE GTest::gtest)
  else()
    add_executable(${_target} bridge_latency_bench.cpp)
  endif()
  target_link_libraries(${_target} PRIVATE vantorel_shell_under_test X11::X11 X11::Xtst)
  target_compile_definitions(${_target} PRIVATE VANTOREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${_target} vantorel-webview-helper-beside-tests)
endforeach()

add_test(NAME webview_end_to_end COMMAND ${VANTOREL_XVFB} $<TARGET_FILE:vantorel_webview_e2e_tests>)
set_tests_properties(webview_end_to_end PROPERTIES TIMEOUT 900)

# The built VST3 and LV2 bundles' editors, opened through JUCE's own VST3 and LV2
# hosting: the helper must come from inside the bundle.
add_executable(vantorel_hosted_editor_tests hosted_editor_test.cpp)
target_compile_definitions(vantorel_hosted_editor_tests PRIVATE VANTOREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
vantorel_use_juce_host(vantorel_hosted_editor_tests)
add_dependencies(vantorel_hosted_editor_tests vantorel-webview-helper-copy)
add_test(NAME hosted_editors_open COMMAND ${VANTOREL_XVFB} $<TARGET_FILE:vantorel_hosted_editor_tests>)
set_tests_properties(hosted_editors_open PROPERTIES TIMEOUT 300)

# The LV2 bundle in the LV2 hosts Debian ships (jalv, Ardour's engine), each under Xvfb with JACK's
# dummy driver; a host that is not installed is skipped.
add_executable(vantorel_lv2_hosts_tests lv2_hosts_test.cpp)
target_compile_definitions(vantorel_lv2_hosts_tests PRIVATE VANTOREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
vantorel_use_juce_host(vantorel_lv2_hosts_tests)
add_dependencies(vantorel_lv2_hosts_tests vantorel-webview-helper-copy)
add_test(NAME lv2_hosts COMMAND ${VANTOREL_XVFB} $<TARGET_FILE:vantorel_lv2_hosts_tests>)
set_tests_properties(lv2_hosts PROPERTIES TIMEOUT 300)
