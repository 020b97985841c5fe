# cmake -DCHECK=<CheckIncludes.cmake> -DWORK=<folder> -P CheckIncludesTest.cmake
# Each case is one file Module/File.cpp holding one include, beside
# Module/Sub/Inner.h; the check must refuse it or pass it as the table says.
set(cases
  "refuse|#include \"../Other/Header.h\""
  "refuse|#include \"Sub/../../Other/Header.h\""
  "refuse|  #  include \"Sub/Inner.h\""
  "pass|#include \"Other/Header.h\""
  "pass|#include \"Local.h\""
  "pass|#include <vector>")
set(failures "")
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 expected)
  list(GET fields 1 line)
  file(REMOVE_RECURSE ${WORK})
  file(WRITE ${WORK}/Module/Sub/Inner.h "")
  file(WRITE ${WORK}/Module/File.cpp "${line}\nint x;\n")
  file(WRITE ${WORK}/files "${WORK}/Module/File.cpp\n${WORK}/Module/Sub/Inner.h\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DFILE_LIST=${WORK}/files -DSTAMP=${WORK}/stamp -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(expected STREQUAL "refuse" AND (rc EQUAL 0 OR EXISTS ${WORK}/stamp))
    string(APPEND failures "  not refused: ${line}\n")
  elseif(expected STREQUAL "pass" AND (NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/stamp))
    string(APPEND failures "  refused: ${line}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "include check:\n${failures}")
endif()
