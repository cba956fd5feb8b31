# Takes away what the last `cmake --install` placed: the files in its manifest, then
# the folders the installs made, each when no file is left in it; nothing else.
#   cmake -DMANIFEST=.../install_manifest.txt -DFOLDERS=.../install_folders.txt -P uninstall.cmake

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (no install from this build).")
endif()

file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

if(EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" folders)
  # Reverse order of names puts every folder after the folders inside it.
  list(SORT folders COMPARE STRING ORDER DESCENDING)
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE left "${folder}/*" "${folder}/.*")
    if(IS_DIRECTORY "${folder}" AND NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()
  file(REMOVE "${FOLDERS}")
endif()
list(LENGTH files count)
message(STATUS "Uninstalled ${count} files")
