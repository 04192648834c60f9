cmake_minimum_required(VERSION 3.25)
# Checks that every program in DIR imports Windows system DLLs only, so that
# it runs from the distribution medium with nothing installed beside it (the
# compiler's runtime is linked in statically).
#   cmake -DOBJDUMP=<mingw objdump> -DDIR=<folder of .exe files> -P check_windows_imports.cmake
set(system_dlls
  advapi32 bcrypt comctl32 comdlg32 gdi32 imm32 kernel32 msvcrt ntdll odbc32 ole32 oleaut32
  setupapi shell32 shlwapi user32 uxtheme version winmm ws2_32)

file(GLOB programs "${DIR}/*.exe")
if(NOT programs)
  message(FATAL_ERROR "no programs in ${DIR}")
endif()
set(failed "")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${program}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  get_filename_component(name ${program} NAME)
  set(names "")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" dll "${line}")
    string(TOLOWER "${dll}" dll)
    string(REGEX REPLACE "\\.dll$" "" base "${dll}")
    list(APPEND names ${dll})
    # The API sets (api-ms-win-*) are the system's too.
    if(NOT base IN_LIST system_dlls AND NOT base MATCHES "^api-ms-win-")
      string(APPEND failed "${name} imports ${dll}\n")
    endif()
  endforeach()
  list(JOIN names ", " names)
  message(STATUS "${name}: ${names}")
endforeach()
if(failed)
  message(FATAL_ERROR "programs that need more than Windows:\n${failed}")
endif()
