# lumadrift_soname(<variable> <pkg-config prefix> <library name>)
#
# Sets <variable> to the soname of the library <library name> (e.g. "vips") among the libraries a
# pkg_check_modules(<prefix> ...) found, read from the file itself, so that a library the program
# opens at run time is the one it was compiled against.
function(lumadrift_soname variable prefix name)
  set(file "")
  foreach(candidate IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(base "${candidate}" NAME)
    if(base MATCHES "^lib${name}\\.so")
      set(file "${candidate}")
      break()
    endif()
  endforeach()
  if(NOT file)
    message(FATAL_ERROR "lib${name} not among the libraries of ${prefix}: ${${prefix}_LINK_LIBRARIES}")
  endif()
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "objdump is needed to read the soname of ${file}")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed OR NOT headers MATCHES "SONAME +([^ \t\r\n]+)")
    message(FATAL_ERROR "no soname found in ${file}")
  endif()
  set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# lumadrift_dependency_soname(<variable> <pkg-config prefix> <library name> <dependency name>)
#
# Sets <variable> to the soname of lib<dependency name> when the library lib<library name> of the
# pkg_check_modules(<prefix> ...) result loads it (directly or through its own dependencies, as the
# system's loader resolves them), and to the empty string when it does not.
function(lumadrift_dependency_soname variable prefix name dependency)
  set(${variable} "" PARENT_SCOPE)
  foreach(candidate IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(base "${candidate}" NAME)
    if(base MATCHES "^lib${name}\\.so")
      execute_process(COMMAND ldd "${candidate}" OUTPUT_VARIABLE loaded RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND loaded MATCHES "[ \t\n](lib${dependency}\\.so[.0-9]*) => /")
        set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
endfunction()
