# cmake -DFILE_LIST=<file> -DSTAMP=<file> -P CheckIncludes.cmake
# Reads the files named in FILE_LIST (one a line) and fails, naming each
# offending line, when a quoted include climbs out of the including file's
# folder ("../") or names a file in a subfolder beside it; otherwise touches
# STAMP.
file(STRINGS ${FILE_LIST} files)
set(refused "")
foreach(file ${files})
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
    if(name MATCHES "(^|/)\\.\\./" OR (name MATCHES "/" AND EXISTS ${folder}/${name}))
      string(APPEND refused "  ${file}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "Includes that leave their folder (name the header from the project root, "
                      "as \"Module/Header.h\", through a library this one links):\n${refused}")
endif()
file(TOUCH ${STAMP})
