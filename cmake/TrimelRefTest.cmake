# Stored reference outputs: a command's standard output compared with a file under tests/ref/
# (in the manner of FFmpeg's FATE tests). See docs/reference-tests.md.
#
# trimel_add_ref_fixture(<name> SCRIPT <file.cmake> [DEFINES <var=value>...])
#   A ctest setup step named <name> that runs <file.cmake> in script mode (cmake -P) with
#   FIXTURE_DIR (an emptied folder ${TRIMEL_TEST_TMP}/ref/<name>), TRIMEL (the trimel command),
#   TRIMEL_LIB_DIR, MAKE_INPUT (tests/support/make_input.py, which every encoded input goes
#   through) and the DEFINES. Sets <name>_DIR to FIXTURE_DIR in the caller. Reference tests
#   naming <name> in FIXTURES run after it and read their inputs from that folder.
#
# trimel_add_ref_test(<name> COMMAND <program> <args>... [FIXTURES <names>...] [REF <file>]
#                     [LABELS <labels>...])
#   Runs the command (an argument vector, no shell) and compares its standard output byte for
#   byte with REF, by default tests/ref/<folder>/<what>.log for a test <folder>_<what>_ref in
#   tests/<folder> (folder slashes as '_' in the name, as for trimel_add_test). A difference
#   fails the test and shows a unified diff; the output is kept as <name>.out in the build
#   folder. With TRIMEL_REF_UPDATE=1 in the environment the test writes REF instead.

set(TRIMEL_REF_COMPARE ${CMAKE_CURRENT_LIST_DIR}/TrimelRefCompare.cmake)

function(trimel_add_ref_fixture name)
  cmake_parse_arguments(F "" "SCRIPT" "DEFINES" ${ARGN})
  set(dir ${TRIMEL_TEST_TMP}/ref/${name})
  set(defines)
  foreach(define IN LISTS F_DEFINES)
    list(APPEND defines -D${define})
  endforeach()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DFIXTURE_DIR=${dir}
    -DTRIMEL=$<TARGET_FILE:trimel_cli> -DTRIMEL_LIB_DIR=${TRIMEL_LIB_DIR}
    -DMAKE_INPUT=${TRIMEL_MAKE_INPUT} ${defines}
    -P ${F_SCRIPT})
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name} LABELS ref TIMEOUT 600)
  set(${name}_DIR ${dir} PARENT_SCOPE)
endfunction()

function(trimel_add_ref_test name)
  cmake_parse_arguments(R "" "REF" "COMMAND;FIXTURES;LABELS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${folder}")
  if(NOT name MATCHES "^${prefix}_([a-z0-9_]+)_ref$")
    message(FATAL_ERROR "reference test ${name} in tests/${folder}: name it ${prefix}_<what>_ref")
  endif()
  if(NOT R_REF)
    set(R_REF ${CMAKE_SOURCE_DIR}/tests/ref/${folder}/${CMAKE_MATCH_1}.log)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DREF=${R_REF}
    -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${name}.out -P ${TRIMEL_REF_COMPARE} -- ${R_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "ref;${R_LABELS}" TIMEOUT 600)
  if(R_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${R_FIXTURES}")
  endif()
endfunction()
