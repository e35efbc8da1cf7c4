# Test and benchmark programs: what every one needs beyond its own libraries comes from here, so a
# new program cannot miss it.

# Sets `out` to TRUE when `target` reaches `wanted` through its link libraries (the libraries that
# static libraries name as private are followed too; other generator expressions are not).
function(orvo_links_to target wanted out)
  set(seen "")
  set(todo ${target})
  set(found FALSE)
  while(todo)
    list(POP_FRONT todo t)
    if(t MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(t ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET "${t}" OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    if(t STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(p ${props})
      get_target_property(libs ${t} ${p})
      if(libs)
        list(APPEND todo ${libs})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Makes the executable `target`, linked with its own libraries already, a test or benchmark program:
# includes from the project root, the warnings, the render back end BACKEND (gl by default or null)
# and the shared main MAIN (orvo_test_main or orvo_bench_main), which ends what the program started
# (tests/support/program_end.h) before the leak check at exit.
#
# Sanitizer builds: LeakSanitizer's scan of thread-local storage crashes at exit once libraries opened
# later with dlopen have outgrown the thread vector, as the image library's chain does. A program that
# can load pictures (it reaches orvo_image) therefore has that chain loaded at start; the module is
# still opened.
function(orvo_test_program target)
  cmake_parse_arguments(ARG "" "BACKEND;MAIN" "" ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  orvo_target_warnings(${target})
  if(ARG_BACKEND)
    orvo_program_backend(${target} ${ARG_BACKEND})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_MAIN})
  if(ORVO_SANITIZE)
    orvo_links_to(${target} orvo_image loads_pictures)
    if(loads_pictures)
      orvo_find_pkg(OpenImageIO OpenImageIO)
      target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
      target_link_libraries(${target} PRIVATE PkgConfig::OpenImageIO)
    endif()
  endif()
endfunction()
