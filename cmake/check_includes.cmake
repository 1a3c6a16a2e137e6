# Fails when a source file of one layer includes a header of a layer above it or
# beside it. Run as: cmake -DSOURCE=<source tree> -DSTAMP=<file to touch> -P check_includes.cmake
#
#   platform <- base <- settings, library, documents <- shell
set(allowed_platform platform)
set(allowed_base platform base)
set(allowed_settings platform base settings)
set(allowed_library platform base library)
set(allowed_documents platform base documents)
set(allowed_shell platform base settings library documents shell)
set(all_folders platform base settings library documents shell)

set(faults "")
foreach(folder IN LISTS all_folders)
  file(GLOB_RECURSE files ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" top "${header}")
      list(FIND all_folders "${top}" is_layer)
      list(FIND allowed_${folder} "${top}" is_allowed)
      if(NOT is_layer EQUAL -1 AND is_allowed EQUAL -1)
        file(RELATIVE_PATH shown ${SOURCE} ${file})
        string(APPEND faults "  ${shown} includes ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes that point up or sideways between layers:\n${faults}")
endif()
file(TOUCH ${STAMP})
