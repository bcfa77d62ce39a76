# Lists every #include in the C++ sources below ROOT whose path climbs with a
# ".." component or starts at "/", and fails if there is one. Such a path is
# found through the directory of the including file (or from an include
# directory of another module) and so reaches any folder of native/, past the
# include directories that keep each module to the ones below it.
#   cmake -DROOT=<dir> -P include_paths.cmake
file(GLOB_RECURSE sources ${ROOT}/*.cpp ${ROOT}/*.hpp ${ROOT}/*.h)
set(found 0)
foreach(source IN LISTS sources)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "[\"<](/|([^\">]*/)?\\.\\.[/\">])")
      message("${source}: ${line}: an include path may not climb out of its module")
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${found} include path(s) climb out of their module")
endif()
