# Fails when a source file of FOLDER includes a header of a folder it may not
# use. Run by the build before the folder's library is compiled.
#   cmake -DSRC=<src dir> -DFOLDER=<folder> -DALLOWED=<a,b,c> -DSTAMP=<file> -P CheckIncludes.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
file(GLOB files "${SRC}/${FOLDER}/*.h" "${SRC}/${FOLDER}/*.cpp" "${SRC}/${FOLDER}/*.in")
set(bad "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" used "${line}")
    if(NOT used STREQUAL FOLDER AND NOT used IN_LIST ALLOWED)
      string(APPEND bad "\n  ${f}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "src/${FOLDER} may use only ${ALLOWED}, but includes:${bad}")
endif()
# Only some generators make the stamp's folder themselves.
get_filename_component(stamp_dir "${STAMP}" DIRECTORY)
file(MAKE_DIRECTORY "${stamp_dir}")
file(TOUCH "${STAMP}")
