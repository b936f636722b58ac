# Warnings and sanitizer flags shared by every target of the tree. Warnings stop the build only
# when TRIMEL_WERROR is on (scripts/test.sh and CI turn it on): a newer compiler's new warning
# must not break a user's build or the Debian package.
option(TRIMEL_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(TRIMEL_WERROR)
  add_compile_options(-Werror)
endif()

if(TRIMEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TRIMEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TRIMEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TRIMEL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The fuzz build (clang) instruments every object for coverage and ASan+UBSan, so the library
# code a fuzz target links is checked and guided as the target's own code is. Only the fuzz
# targets are built in such a tree (scripts/fuzz.sh).
if(TRIMEL_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TRIMEL_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
endif()

# trimel_add_subdirs(<dir>): add every direct sub-folder of <dir> that has a CMakeLists.txt.
function(trimel_add_subdirs dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# trimel_add_plugin(<name> SOURCES ... [LIBS ...]): builds lib/plugin/folix_<name>/libfolix_<name>.so
# with RPATH=$ORIGIN, so a plugin's own dependencies are looked for first in its folder, and
# installs it into the same folder under the installed library's folder.
function(trimel_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(folix_${name} SHARED ${P_SOURCES})
  set_target_properties(folix_${name} PROPERTIES
    OUTPUT_NAME folix_${name}
    LIBRARY_OUTPUT_DIRECTORY ${TRIMEL_PLUGIN_DIR}/folix_${name}
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_include_directories(folix_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(folix_${name} PRIVATE ${P_LIBS})
  install(TARGETS folix_${name} LIBRARY DESTINATION ${TRIMEL_INSTALL_LIBDIR}/plugin/folix_${name})
endfunction()
