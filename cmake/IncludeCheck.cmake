# The target include_check: every build first checks that no source or
# header of the project includes a file by a path beside itself that leaves
# its folder: "../x.h", or "Sub/x.h" found in a subfolder beside the file.
# Such an include is resolved from the including file's folder before any
# include folder, so it would reach a library past the staged headers that
# keep the dependency order. Each library waits for the check
# (zarn_add_stage), so a refused include fails the build before anything
# compiles against it.
file(GLOB folder_lists ${PROJECT_SOURCE_DIR}/*/CMakeLists.txt)
set(checked "")
foreach(list ${folder_lists})
  get_filename_component(folder ${list} DIRECTORY)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
  list(APPEND checked ${files})
endforeach()
set(file_list ${PROJECT_BINARY_DIR}/include-check.files)
string(REPLACE ";" "\n" lines "${checked}")
file(CONFIGURE OUTPUT ${file_list} CONTENT "${lines}\n")
set(stamp ${PROJECT_BINARY_DIR}/include-check.stamp)
add_custom_command(OUTPUT ${stamp}
                   COMMAND ${CMAKE_COMMAND} -DFILE_LIST=${file_list} -DSTAMP=${stamp}
                           -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
                   DEPENDS ${checked} ${file_list} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
                   COMMENT "Checking that no include leaves its folder")
add_custom_target(include_check ALL DEPENDS ${stamp})
