# Installing the trainer where Linux DAWs and desktops look for it, with
# `cmake --install build` (included from the top-level CMakeLists.txt):
#   for the installing user (the default prefix, ~/.local; no root needed):
#     the VST3 bundle in ~/.vst3, the LV2 bundle in ~/.lv2, the app in ~/.local/lib/vantorel-trainer with
#     ~/.local/bin/vantorel-trainer, its menu entry and icon under ~/.local/share;
#   system wide (--prefix /usr/local, or /usr for a package; as root):
#     the bundles in <prefix>/lib/vst3 and <prefix>/lib/lv2, the app, entry and icon
#     under the prefix.
# The web view helper goes inside each bundle and beside the app. The steps run at
# install time (install-steps.cmake), when the prefix and the home folder are known.
# `cmake --build build --target uninstall` takes away what the last install placed.

# "~" stands for the home of whoever installs, resolved when the install runs.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  # A string, not a path: CMake would turn a path's "~" into the configuring user's home.
  set(CMAKE_INSTALL_PREFIX "~/.local" CACHE STRING "Install prefix (~ is the installing user's home)" FORCE)
endif()

set(VANTOREL_BIN_LINK ${CMAKE_BINARY_DIR}/packaging/vantorel-trainer)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/vantorel-trainer/vantorel-trainer ${VANTOREL_BIN_LINK} SYMBOLIC)

install(CODE "
  set(VANTOREL_VST3_MODULE \"$<TARGET_FILE:VantorelTrainer_VST3>\")
  set(VANTOREL_LV2_MODULE \"$<TARGET_FILE:VantorelTrainer_LV2>\")
  set(VANTOREL_APP \"$<TARGET_FILE:VantorelTrainer_Standalone>\")
  set(VANTOREL_HELPER \"$<TARGET_FILE:vantorel-webview-helper>\")
  set(VANTOREL_BIN_LINK \"${VANTOREL_BIN_LINK}\")
  set(VANTOREL_PACKAGING_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
  set(VANTOREL_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
  set(VANTOREL_FOLDERS_LIST \"${CMAKE_BINARY_DIR}/install_folders.txt\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install-steps.cmake)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND}
    -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -DFOLDERS=${CMAKE_BINARY_DIR}/install_folders.txt
    -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing what the last install placed"
  VERBATIM)

# Its test installs this build into temporary places and hosts the installed bundle
# with the native tests' own hosts.
if(VANTOREL_TESTS)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/test-hosts.sh CONTENT
"hosting_tests='$<TARGET_FILE:vantorel_hosting_tests>'
editor_tests='$<TARGET_FILE:vantorel_hosted_editor_tests>'
")
  add_test(NAME install_where_daws_look
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_where_daws_look PROPERTIES TIMEOUT 600)
endif()
