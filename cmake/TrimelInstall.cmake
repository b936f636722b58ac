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

# One Debian package with the library, its plugins, the headers and the trimel command. The
# run-time dependencies of every packed binary come from dpkg-shlibdeps; the display library
# also draws its text with DejaVu Sans, and the conversion's overlay step runs ffmpeg.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libtrimel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libtrimel maintainers <maintainers@libtrimel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "plays, inspects, separates and converts recordings of vehicle video recorders")
set(CPACK_PACKAGE_DESCRIPTION
  "libtrimel is a library host applications load to work with multi-camera recordings of\
 vehicle video recorders: playback, GPS and status data, search and AVI conversion. The\
 package holds the library, its recording plugins and display library, the C headers,\
 pkg-config and CMake files, and the trimel command.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg")
# Release binaries without their debugging sections.
set(CPACK_STRIP_FILES ON)
include(CPack)
