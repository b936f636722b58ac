# What `cmake --install` lays out and `cpack -G DEB` packs (the targets install themselves):
#   LIBDIR/trimel/            libtrimel.so.VERSION with its soname and development links,
#                             libprismo.so.VERSION, the decoder kits, plugin/folix_NAME/
#   LIBDIR/libtrimel.so.MAJOR, LIBDIR/libtrimel.so
#                             links into LIBDIR/trimel, so hosts find the library on the
#                             loader's usual path; the library resolves the links and finds
#                             its plugins and display library beside its real file
#   INCLUDEDIR/trimel/        the public headers
#   LIBDIR/pkgconfig/libtrimel.pc, LIBDIR/cmake/Trimel/   pkg-config file and CMake package
#   BINDIR/trimel, DATADIR/doc/trimel/
include(CMakePackageConfigHelpers)

file(GLOB trimel_public_headers ${CMAKE_SOURCE_DIR}/include/*.h)
# The .grec plugin's search records: hosts pass them through the TRIMEL_* search functions.
list(APPEND trimel_public_headers ${CMAKE_SOURCE_DIR}/plugins/kwn/folix_kwn.h)
install(FILES ${trimel_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/trimel)

set(trimel_links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${trimel_links})
file(CREATE_LINK trimel/libtrimel.so.${TRIMEL_SOVERSION} ${trimel_links}/libtrimel.so.${TRIMEL_SOVERSION}
  SYMBOLIC)
file(CREATE_LINK trimel/libtrimel.so.${TRIMEL_SOVERSION} ${trimel_links}/libtrimel.so SYMBOLIC)
install(FILES ${trimel_links}/libtrimel.so.${TRIMEL_SOVERSION} ${trimel_links}/libtrimel.so
  DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The pkg-config file finds its prefix from its own folder, so the installed tree can be moved
# (and the Debian package's staging folder never leaks into it).
set(trimel_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TRIMEL_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${trimel_pkgconfig_dir}
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TRIMEL_PC_TO_PREFIX "${TRIMEL_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/libtrimel.pc.in ${CMAKE_BINARY_DIR}/libtrimel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/libtrimel.pc DESTINATION ${trimel_pkgconfig_dir})

set(trimel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Trimel)
if(TARGET trimel)
  install(EXPORT TrimelTargets NAMESPACE Trimel:: DESTINATION ${trimel_cmake_dir})
endif()
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TrimelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TrimelConfig.cmake INSTALL_DESTINATION ${trimel_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TrimelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TrimelConfig.cmake ${CMAKE_BINARY_DIR}/TrimelConfigVersion.cmake
  DESTINATION ${trimel_cmake_dir})

file(GLOB trimel_docs ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${trimel_docs}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trimel)

# Manual pages of the three commands, made from their own --help by scripts/make-man.py once
# they are built (so --help, the page and docs/cli.md's usage lines share the option tables).
# Not in sanitizer builds, which are not installed and whose programs may fail at exit.
set(trimel_man_dir ${CMAKE_BINARY_DIR}/man)
set(trimel_man_pages "")
function(trimel_man_page name summary)
  cmake_parse_arguments(M "" "" "COMMAND;DEPENDS;OPTIONS" ${ARGN})
  set(page ${trimel_man_dir}/${name}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${trimel_man_dir}
    COMMAND ${TRIMEL_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make-man.py --out ${page}
      --version ${PROJECT_VERSION} --summary ${summary} ${M_OPTIONS} -- ${M_COMMAND}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-man.py ${M_DEPENDS}
    COMMENT "Manual page ${name}(1) from ${name} --help" VERBATIM)
  set(trimel_man_pages ${trimel_man_pages} ${page} PARENT_SCOPE)
endfunction()
if(TRIMEL_SANITIZE STREQUAL "" AND TARGET trimel_cli)
  trimel_man_page(trimel "command-line host of libtrimel for vehicle recorder recordings"
    COMMAND $<TARGET_FILE:trimel_cli> DEPENDS trimel_cli
    OPTIONS --subcommands --see-also trimel-fleet --see-also trimel-serve --description
      "trimel is a host of libtrimel.so on the command line: it loads the library as a host application does and works through its exported functions. Each command below has its own options. Mistakes in the arguments exit with 2, failed work with 1.")
  trimel_man_page(trimel-fleet "batches over the recordings of recorder folder trees on Dask"
    COMMAND ${TRIMEL_PYTHON} ${TRIMEL_BIN_DIR}/trimel-fleet
    DEPENDS ${TRIMEL_BIN_DIR}/trimel-fleet ${CMAKE_SOURCE_DIR}/python/trimel/cli.py
    OPTIONS --see-also trimel --see-also trimel-serve)
  trimel_man_page(trimel-serve "review the recordings of a folder in a browser"
    COMMAND ${TRIMEL_PYTHON} ${TRIMEL_BIN_DIR}/trimel-serve
    DEPENDS ${TRIMEL_BIN_DIR}/trimel-serve ${CMAKE_SOURCE_DIR}/python/trimel/serve/cli.py
    OPTIONS --see-also trimel --see-also trimel-fleet)
  add_custom_target(trimel_man ALL DEPENDS ${trimel_man_pages})
  install(FILES ${trimel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package's own documents, in every installed tree: its copyright (the npm
# libraries bundled into trimel serve's browser code included) and its changelog, compressed
# the way Debian's tools do it (gzip -9n: the same bytes on every build).
set(trimel_package_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/libtrimel)
set(trimel_changelog ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${trimel_changelog})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9nc ${trimel_changelog} OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.gz
  RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip of ${trimel_changelog} failed")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${trimel_package_doc_dir})

# One Debian package with the library, its plugins, the headers, the trimel command and the
# Python package with its two commands. The run-time dependencies of every packed binary come
# from dpkg-shlibdeps; the display library also draws its text with DejaVu Sans; the Python
# commands need python3. What they import beyond the standard library is recommended, not
# required (a host of the C library needs none of it; each command names a missing module in
# one line): Dask distributed for trimel-fleet, aiohttp and PyAV for trimel serve, and ffmpeg
# for the conversion's overlay step. The shared-library cache is refreshed through dpkg's
# ldconfig trigger, so the maintainer scripts (which CPack would fill with ldconfig calls)
# are empty.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libtrimel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libtrimel maintainers <maintainers@libtrimel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "plays, inspects, separates and converts recordings of vehicle video recorders")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "libtrimel is a library host applications load to work with multi-camera
recordings of vehicle video recorders: playback, GPS and status data, search
and AVI conversion. The package holds the library, its recording plugins and
display library, the C headers, pkg-config and CMake files, the trimel
command, and the Python binding with the trimel-fleet and trimel-serve
commands.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, python3:any")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, python3-distributed, python3-aiohttp, python3-av")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers
  ${CMAKE_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Release binaries without their debugging sections.
set(CPACK_STRIP_FILES ON)
include(CPack)
