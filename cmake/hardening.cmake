# The distribution's hardening for a release build, as a Debian package build gets it:
# dpkg-buildflags with every hardening feature (full RELRO and immediate binding, PIE,
# the stack protector, checked string and memory calls). CPPFLAGS, where
# _FORTIFY_SOURCE lives, are merged into the C++ flags as debhelper's cmake step does,
# since CMake reads no CPPFLAGS. The build type keeps deciding optimisation and debug
# information (dpkg-buildflags' -O2 and -g are left out). Never in a sanitizer build,
# whose run-time does its own checking.
option(BRAVEL_HARDENING "Build a release with the flags of dpkg-buildflags, hardening=+all" ON)

if(BRAVEL_HARDENING AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT BRAVEL_SANITIZE)
  find_program(BRAVEL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT BRAVEL_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "bravel: a release build takes its hardening from dpkg-buildflags, which is missing: "
                        "install dpkg-dev (scripts/run does), or configure with -DBRAVEL_HARDENING=OFF")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${BRAVEL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE bravel_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(bravel_${kind} UNIX_COMMAND "${bravel_${kind}}")
  endforeach()
  list(FILTER bravel_CXXFLAGS EXCLUDE REGEX "^-(O|g)")
  add_compile_options(${bravel_CPPFLAGS} ${bravel_CXXFLAGS})
  add_link_options(${bravel_LDFLAGS})
  message(STATUS "Hardening from dpkg-buildflags: ${bravel_CPPFLAGS} ${bravel_CXXFLAGS} ${bravel_LDFLAGS}")
endif()
