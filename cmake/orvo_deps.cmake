# Third-party dependencies, all from Debian 12 packages (scripts/install-deps.sh).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(spdlog REQUIRED IMPORTED_TARGET spdlog)
pkg_check_modules(fmt REQUIRED IMPORTED_TARGET fmt)
find_package(Boost 1.81.0 EXACT REQUIRED COMPONENTS filesystem CONFIG)

# Later layers look up their own packages here when they need them.
macro(orvo_find_pkg name)
  if(NOT TARGET PkgConfig::${name})
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
  endif()
endmacro()
