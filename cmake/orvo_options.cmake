# Compiler settings shared by every target of the project.

if(ORVO_SANITIZE)
  set(orvo_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${orvo_san_flags})
  add_link_options(${orvo_san_flags})
endif()

# Warnings for the project's own targets; third-party sources compiled into a target are exempt
# through their own source properties.
function(orvo_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ORVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A library of one subsystem: sources are given, includes resolve from the project root.
function(orvo_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  orvo_target_warnings(${target})
endfunction()
