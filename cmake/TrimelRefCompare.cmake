# Compares a command's standard output with a stored reference file (trimel_add_ref_test).
#   cmake -DREF=<file> -DOUT=<file> -P TrimelRefCompare.cmake -- <program> <args>...
# Exit status 0 when the output equals REF byte for byte. With TRIMEL_REF_UPDATE=1 in the
# environment, REF is written from the output instead.
set(command)
set(seen_separator FALSE)
foreach(i RANGE ${CMAKE_ARGC})
  if(i EQUAL CMAKE_ARGC)
    break()
  endif()
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
if(NOT command OR NOT REF OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DREF=<file> -DOUT=<file> -P ${CMAKE_CURRENT_LIST_FILE} -- <program> <args>...")
endif()

execute_process(COMMAND ${command} OUTPUT_VARIABLE output ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ref: the command failed (${result}): ${command}\n${errors}")
endif()
file(WRITE ${OUT} "${output}")

if("$ENV{TRIMEL_REF_UPDATE}" STREQUAL "1")
  get_filename_component(folder ${REF} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${REF} "${output}")
  message(STATUS "ref: wrote ${REF}")
  return()
endif()

if(NOT EXISTS ${REF})
  message(FATAL_ERROR "ref: ${REF} does not exist; run the test with TRIMEL_REF_UPDATE=1 to make it")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${REF} ${OUT} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  # The unified diff goes straight to standard output, unwrapped.
  execute_process(COMMAND diff -u ${REF} ${OUT})
  message(FATAL_ERROR "ref: the output differs from ${REF} (kept in ${OUT})")
endif()
