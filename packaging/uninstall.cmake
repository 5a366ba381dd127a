# Removes what `cmake --install` put in place, as its manifest lists it, then
# the program's own folders once they are empty (never a folder it shares).
# Run by `cmake --build BUILD --target uninstall`.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to remove: ${MANIFEST} does not exist (was it installed from this build?)")
endif()
string(REPLACE "|" ";" FOLDERS "${FOLDERS}")  # given as a|b|c
file(STRINGS "${MANIFEST}" files)
set(dirs "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  list(APPEND dirs "${dir}")
endforeach()
# The program's own folders, innermost first, under whichever prefix the
# manifest names (cmake --install --prefix may differ from the configured one).
foreach(folder IN LISTS FOLDERS)
  foreach(dir IN LISTS dirs)
    string(LENGTH "${dir}" n)
    string(LENGTH "/${folder}" k)
    if(n GREATER_EQUAL k)
      math(EXPR from "${n} - ${k}")
      string(SUBSTRING "${dir}" ${from} ${k} tail)
      file(GLOB left "${dir}/*")
      if(tail STREQUAL "/${folder}" AND IS_DIRECTORY "${dir}" AND NOT left)
        message(STATUS "Removing: ${dir}/")
        file(REMOVE_RECURSE "${dir}")  # empty: nothing in it goes
      endif()
    endif()
  endforeach()
endforeach()
