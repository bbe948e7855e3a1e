# The Debian packages: "cpack -G DEB" in the build folder makes one package
# for each component of the install rules:
#   trimeld-convert_<version>_amd64.deb  the command line (component convert),
#                                        needing only ICU and the C++ runtime
#   trimeld_<version>_amd64.deb          the window (component window), with
#                                        its desktop entry, icon, AppStream data
# <version> is the first heading of NEWS.md: project()'s version and a
# packaging revision.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL convert)
if(TRIMELD_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_PACKAGE_NAME trimeld)
# All four parts; CPack would otherwise keep only three.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
string(REGEX REPLACE "^.*-" "" CPACK_DEBIAN_PACKAGE_RELEASE ${TRIMELD_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Trimeld contributors")
# No mail address: the project has none of its own yet (the packages'
# lintian overrides say so).
set(CPACK_PACKAGE_CONTACT "Trimeld contributors")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE trimeld)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries link come from dpkg-shlibdeps; what the window
# loads as plug-ins at run time is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The summary is the first line of each description (CPack adds a common
# one only when CPACK_PACKAGE_DESCRIPTION_SUMMARY is set); the lines are
# wrapped as dpkg shows them, and an empty line parts paragraphs.
set(aboutRaw
  "Trimeld converts a triangle mesh stored as an STL file, binary or text,
into a RAW file: plain text, one triangle per line, the nine coordinates
of its three corners as fixed-point numbers. The corners of every
triangle are ordered so that their winding agrees with the facet normal
stored in the file.")

set(CPACK_DEBIAN_CONVERT_PACKAGE_NAME trimeld-convert)
set(CPACK_DEBIAN_CONVERT_DESCRIPTION
  "convert STL triangle meshes into RAW text files
${aboutRaw}

This package holds the command-line converter, trimeld-convert, for
scripts, make rules and batch work. It converts one file or many at once,
from files, pipes or standard input, replaces a RAW file only once the
new one is complete on disk, and tells for every file what it read and
what was left out. It needs no graphical toolkit.")
# Until the packages were split, the command line and its manual page
# belonged to the package trimeld.
set(CPACK_DEBIAN_CONVERT_PACKAGE_BREAKS "trimeld (<< 1.0.0.0-1~)")
set(CPACK_DEBIAN_CONVERT_PACKAGE_REPLACES "trimeld (<< 1.0.0.0-1~)")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME trimeld)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
  "convert STL triangle meshes into RAW text files in a window
${aboutRaw}

This package holds the window, trimeld: pick the STL file, check the
proposed RAW name and press the button. It takes STL files from the
desktop's Open With menu and files dropped on it. Its texts are Polish.
The package trimeld-convert does the same conversion on the command
line.")
# The SVG icon engine draws the window icon.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "libqt6svg6")
# The toolkit's own texts (file dialog, buttons) in Polish, and the
# command line beside the window.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-translations-l10n, trimeld-convert")

# Each package's documentation: the licence where Debian looks for the
# copyright, the changelog made from NEWS.md, the README, and the lintian
# overrides, each with its reason.
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md -DOUTPUT=${changelog}
          -DSOURCE=trimeld "-DMAINTAINER=${CPACK_PACKAGE_CONTACT} <>"
          -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  COMMAND ${GZIP_EXECUTABLE} -9 -n -f ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)

function(trimeld_package_documents component package)
  set(docs ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES LICENSE DESTINATION ${docs} RENAME copyright COMPONENT ${component})
  install(FILES README.md ${changelog}.gz DESTINATION ${docs} COMPONENT ${component})
  install(FILES cmake/lintian/${package}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endfunction()
trimeld_package_documents(convert trimeld-convert)
if(TRIMELD_BUILD_GUI)
  trimeld_package_documents(window trimeld)
endif()

include(CPack)
