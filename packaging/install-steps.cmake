# The install itself, run by `cmake --install` (see install.cmake for the layout).
# Checks every place first and changes nothing unless all can be written; then
# replaces an earlier install whole, so no file of an older version stays behind.

string(REGEX REPLACE "^~" "$ENV{HOME}" CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(destdir "$ENV{DESTDIR}")

# A prefix inside the home folder is a per-user install, and per user DAWs look in
# ~/.vst3 and ~/.lv2.
string(FIND "${prefix}/" "$ENV{HOME}/" in_home)
if(NOT "$ENV{HOME}" STREQUAL "" AND NOT "$ENV{HOME}" STREQUAL "/" AND in_home EQUAL 0)
  set(vst3_dir "$ENV{HOME}/.vst3")
  set(lv2_dir "$ENV{HOME}/.lv2")
else()
  set(vst3_dir "${prefix}/lib/vst3")
  set(lv2_dir "${prefix}/lib/lv2")
endif()

cmake_path(GET VANTOREL_VST3_MODULE PARENT_PATH module_dir)         # .../Contents/<arch>-linux
cmake_path(GET module_dir PARENT_PATH contents_dir)
cmake_path(GET contents_dir PARENT_PATH built_bundle)
cmake_path(GET built_bundle FILENAME bundle_name)
cmake_path(GET module_dir FILENAME arch_dir)
cmake_path(GET VANTOREL_VST3_MODULE FILENAME module_name)
set(bundle "${vst3_dir}/${bundle_name}")
# The LV2 bundle: the module, its helper and its description (*.ttl) in one folder.
cmake_path(GET VANTOREL_LV2_MODULE PARENT_PATH built_lv2_bundle)
cmake_path(GET built_lv2_bundle FILENAME lv2_bundle_name)
cmake_path(GET VANTOREL_LV2_MODULE FILENAME lv2_module_name)
set(lv2_bundle "${lv2_dir}/${lv2_bundle_name}")
set(app_dir "${prefix}/lib/vantorel-trainer")
set(places "${vst3_dir}" "${lv2_dir}" "${app_dir}" "${prefix}/bin" "${prefix}/share/applications"
           "${prefix}/share/icons/hicolor/scalable/apps")

foreach(file IN ITEMS "${VANTOREL_VST3_MODULE}" "${module_dir}/vantorel-webview-helper"
                      "${VANTOREL_LV2_MODULE}" "${built_lv2_bundle}/vantorel-webview-helper" "${built_lv2_bundle}/manifest.ttl"
                      "${VANTOREL_APP}" "${VANTOREL_HELPER}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Not built yet: ${file} (run bash scripts/build.sh first)")
  endif()
endforeach()

# Every place must be writable, or its nearest existing parent when it does not exist
# yet; an earlier install's folders too, since they are replaced. Folders made now are
# remembered for the uninstall.
set(made_folders)
foreach(place IN LISTS places ITEMS "${bundle}/Contents/${arch_dir}" "${lv2_bundle}")
  set(dir "${destdir}${place}")
  while(NOT EXISTS "${dir}")
    list(APPEND made_folders "${dir}")
    cmake_path(GET dir PARENT_PATH dir)
  endwhile()
  execute_process(COMMAND test -w "${dir}" RESULT_VARIABLE not_writable)
  if(not_writable)
    message(FATAL_ERROR "Cannot write to ${dir}: nothing was installed. Install for yourself "
      "with the default prefix (cmake --install build), or system wide as root "
      "(sudo cmake --install build --prefix /usr/local).")
  endif()
endforeach()

file(REMOVE_RECURSE "${destdir}${bundle}" "${destdir}${lv2_bundle}" "${destdir}${app_dir}")

# The built bundles hold the module and its web view helper.
file(INSTALL "${built_bundle}" DESTINATION "${vst3_dir}" USE_SOURCE_PERMISSIONS)
file(INSTALL "${built_lv2_bundle}" DESTINATION "${lv2_dir}" USE_SOURCE_PERMISSIONS)
file(INSTALL "${VANTOREL_APP}" DESTINATION "${app_dir}" RENAME vantorel-trainer USE_SOURCE_PERMISSIONS)
file(INSTALL "${VANTOREL_HELPER}" DESTINATION "${app_dir}" USE_SOURCE_PERMISSIONS)
file(INSTALL "${VANTOREL_BIN_LINK}" DESTINATION "${prefix}/bin")

if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND strip --strip-unneeded
    "${destdir}${bundle}/Contents/${arch_dir}/${module_name}" "${destdir}${bundle}/Contents/${arch_dir}/vantorel-webview-helper"
    "${destdir}${lv2_bundle}/${lv2_module_name}" "${destdir}${lv2_bundle}/vantorel-webview-helper"
    "${destdir}${app_dir}/vantorel-trainer" "${destdir}${app_dir}/vantorel-webview-helper"
    COMMAND_ERROR_IS_FATAL ANY)
endif()

# The menu entry names the app by its full path, which is known only now.
set(VANTOREL_EXEC "${prefix}/bin/vantorel-trainer")
configure_file("${VANTOREL_PACKAGING_DIR}/vantorel-trainer.desktop.in"
               "${VANTOREL_BUILD_DIR}/packaging/desktop/vantorel-trainer.desktop" @ONLY)
file(INSTALL "${VANTOREL_BUILD_DIR}/packaging/desktop/vantorel-trainer.desktop"
     DESTINATION "${prefix}/share/applications")
file(INSTALL "${VANTOREL_PACKAGING_DIR}/vantorel-trainer.svg"
     DESTINATION "${prefix}/share/icons/hicolor/scalable/apps")

# The bundle's and the app's own folders are the install's even when an earlier one made
# them, and so are the folders that earlier installs made. A staged install (a package's,
# under DESTDIR) is not this machine's, and the uninstall leaves it alone.
if(destdir STREQUAL "")
  list(APPEND made_folders "${bundle}" "${lv2_bundle}" "${app_dir}")
  if(EXISTS "${VANTOREL_FOLDERS_LIST}")
    file(STRINGS "${VANTOREL_FOLDERS_LIST}" earlier)
    list(APPEND made_folders ${earlier})
  endif()
  list(REMOVE_DUPLICATES made_folders)
  string(REPLACE ";" "\n" made_folders "${made_folders}")
  file(WRITE "${VANTOREL_FOLDERS_LIST}" "${made_folders}\n")
endif()

if(vst3_dir STREQUAL "$ENV{HOME}/.vst3")
  message(STATUS "Installed for you: the plug-in in ~/.vst3 and ~/.lv2, the app as ${VANTOREL_EXEC} and in the desktop's menu")
else()
  message(STATUS "Installed: the plug-in in ${vst3_dir} and ${lv2_dir}, the app as ${VANTOREL_EXEC} and in the desktop's menu")
endif()
