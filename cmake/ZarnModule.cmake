# zarn_module(name DEPS lib...): one static library per folder, built from the
# folder's .cpp files. Its headers are reached as "<folder path>/Header.h"
# (e.g. "CentralStation/Alarms/AlarmQueue.h") through an include folder of the
# module's own in the build tree that holds links to the folder's headers
# only. A module therefore sees the headers of itself and of the libraries
# it links, and nothing else: including a module it does not link fails the
# build, and so does an include that climbs out of its folder ("../"), which
# the include check refuses.
function(zarn_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  zarn_stage_headers(${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zarn_stage_headers(target folder [HEADERS name...]): puts the named headers
# of `folder` (by default every .h directly in it) on the target's public
# include path as "<folder relative to the project root>/<name>", and nothing
# else: a subfolder, or a header of another library in the same folder, stays
# out of reach of what links the target. The stage is made afresh at every
# configure, so a header taken off the list goes from it.
function(zarn_stage_headers target folder)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  if(NOT ARG_HEADERS)
    file(GLOB ARG_HEADERS CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
  endif()
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
  set(stage ${PROJECT_BINARY_DIR}/include/${target})
  # Removes the links only (also an older tree's link to the whole folder),
  # never what they point to.
  file(REMOVE_RECURSE ${stage}/${relative})
  file(MAKE_DIRECTORY ${stage}/${relative})
  foreach(header ${ARG_HEADERS})
    file(CREATE_LINK ${folder}/${header} ${stage}/${relative}/${header} SYMBOLIC)
  endforeach()
  zarn_add_stage(${target} ${stage})
endfunction()

# zarn_stage_tree(target folder): puts the whole of `folder`, subfolders
# included, on the target's public include path as "<folder relative to the
# project root>/...". For the tests' support, which every test folder shares.
function(zarn_stage_tree target folder)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
  set(stage ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${stage}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${stage}/${relative} SYMBOLIC)
  zarn_add_stage(${target} ${stage})
endfunction()

# zarn_add_stage(target stage): the target's staged headers on its public
# include path; its sources wait for the include check (IncludeCheck.cmake).
function(zarn_add_stage target stage)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
  add_dependencies(${target} include_check)
endfunction()

# zarn_test(name DEPS lib... LABELS label...): a GoogleTest program from the
# current test folder's .cpp files, registered with CTest. One program a
# folder: the labels are set on the folder. Programs labelled "sanitize"
# are also built by the target sanitize_tests, which the sanitizer trees of
# scripts/test build alone.
function(zarn_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zarn_testsupport GTest::gmock GTest::gtest_main)
  # A test that hangs fails after four minutes instead of holding up the
  # whole run; the slowest ones take seconds.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 240 ${ARG_PROPERTIES})
  # As labels of the folder, so that a program gets all of them (a list
  # handed through gtest_discover_tests reaches its tests as its first
  # element only).
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  if("sanitize" IN_LIST ARG_LABELS)
    if(NOT TARGET sanitize_tests)
      add_custom_target(sanitize_tests)
    endif()
    add_dependencies(sanitize_tests ${name})
  endif()
endfunction()
