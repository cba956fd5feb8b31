# A Debian package of the plug-in and the app (`bash scripts/package.sh`, which runs
# cpack in the build folder). It installs as a system-wide install does: the bundle in
# /usr/lib/vst3, the app in /usr/lib/vantorel-trainer with /usr/bin/vantorel-trainer,
# the menu entry and icon under /usr/share. Its dependencies are what the installed
# programs link, as dpkg-shlibdeps reads them: WebKitGTK and GTK for the web view
# helper, ALSA, FreeType and the C and C++ run-time libraries.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel-trainer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vantorel)
set(CPACK_PACKAGE_CONTACT "Vantorel <trainer@vantorel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "piano practice trainer, as a VST3 plug-in and an app")
set(CPACK_PACKAGE_DESCRIPTION
  "Vantorel Trainer drills note reading, chords and two-hand chords with\n"
  "retrieval practice, names what is held in free play, and runs a song\n"
  "play-along that judges each chord change. A DAW loads it as a VST3\n"
  "instrument on a MIDI track, and the app runs it alone with a MIDI keyboard.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# Staged under DESTDIR with /usr as the prefix, so that the install steps see the
# prefix the package installs to and write it into the menu entry.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The package's own papers, which a user's install does not need: copyright and changelog.
set(_doc ${CMAKE_BINARY_DIR}/packaging/doc)
file(MAKE_DIRECTORY ${_doc})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${_doc}/copyright COPYONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  OUTPUT_FILE ${_doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_INSTALLED_DIRECTORIES "${_doc};usr/share/doc/vantorel-trainer")
include(CPack)
