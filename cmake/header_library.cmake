# vantrel_header_library(<target> <header> <folder> LINK <imported target>
#                        FIND <find_package arguments...>)
#
# A header-only library from Debian's packages as the INTERFACE target
# <target>. Linux uses the package's own CMake config (FIND, then LINK; a
# package without a target of its own, such as rapidjson, has its headers in
# /usr/include and needs no LINK).
# The Windows build takes the same headers: <folder>, found beside <header>
# in /usr/include, is copied on its own into the build folder, so that no
# other header of the Linux system can reach the cross-compiler.
function(vantrel_header_library target header folder)
  cmake_parse_arguments(ARG "" "LINK" "FIND" ${ARGN})
  add_library(${target} INTERFACE)
  if(WIN32)
    find_path(VANTREL_${target}_DIR ${header} PATHS /usr/include
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(COPY ${VANTREL_${target}_DIR}/${folder} DESTINATION ${CMAKE_BINARY_DIR}/third-party/include)
    target_include_directories(${target} SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third-party/include)
  else()
    find_package(${ARG_FIND} REQUIRED)
    if(ARG_LINK)
      target_link_libraries(${target} INTERFACE ${ARG_LINK})
    endif()
  endif()
endfunction()
