# Compiler settings shared by every target of the project.

# A compiler cache when one is installed. Its store stays outside the tree (ccache's own folder), and
# paths below the source folder are hashed relative to it, so fresh clones and other build folders
# reuse each other's objects.
option(ORVO_CCACHE "Compile through ccache when it is installed" ON)
if(ORVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ORVO_CCACHE_PROGRAM ccache)
  if(ORVO_CCACHE_PROGRAM)
    set(orvo_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true
        ${ORVO_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${orvo_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${orvo_launcher})
  endif()
endif()

# Sanitizer builds keep line tables only (-g1, after the build type's -g): the sanitizers' reports
# still name file and line, and objects compile about a quarter faster. A plain debug build keeps -g.
if(ORVO_SANITIZE)
  set(orvo_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${orvo_san_flags} -g1)
  add_link_options(${orvo_san_flags})
endif()

# The fuzz build keeps line tables only too: a finding's stack still names file and line.
if(ORVO_BUILD_FUZZ)
  add_compile_options(-g1)
endif()

# ThreadSanitizer build of the render and shell tests (the tsan preset); it cannot be combined with
# AddressSanitizer.
option(ORVO_TSAN "Compile with ThreadSanitizer" OFF)
if(ORVO_TSAN)
  if(ORVO_SANITIZE)
    message(FATAL_ERROR "ORVO_TSAN and ORVO_SANITIZE exclude each other")
  endif()
  set(orvo_tsan_flags -fsanitize=thread -fno-omit-frame-pointer)
  # The lock-free queue's fences are not modelled by the sanitizer; g++ says so for every use.
  add_compile_options(${orvo_tsan_flags} -Wno-tsan -g1)
  add_link_options(${orvo_tsan_flags})
endif()

# Shared libraries that a program or module does not use are not recorded as needed, so start-up
# loads only what runs.
add_link_options("LINKER:--as-needed")

# Warnings for the project's own targets; third-party sources compiled into a target are exempt
# through their own source properties.
function(orvo_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ 12 reports overlapping copies inside std::string's own assignment and concatenation once it
  # inlines them (-O2 and above): false reports, gone in g++ 13.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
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

# The render back end a program links through orvo_system: "gl" (the default) or "null", the
# recording back end of the tests.
function(orvo_program_backend target backend)
  if(NOT backend MATCHES "^(gl|null)$")
    message(FATAL_ERROR "${target}: render back end '${backend}' is neither gl nor null")
  endif()
  set_property(TARGET ${target} PROPERTY ORVO_RENDER_BACKEND ${backend})
endfunction()
