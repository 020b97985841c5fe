# Debian's hardening flags for every program and library of an optimised
# build without a sanitizer, as dpkg-buildflags gives them with every
# hardening feature on: fortified calls, the stack protector, format checks,
# full RELRO with immediate binding (PIE is the compiler's default). The
# build type keeps choosing the optimisation and debug flags, and source
# paths stay as they are in the debug information; fortified calls need an
# optimised build, so a Debug build goes without them all.
find_program(ZARN_DPKG_BUILDFLAGS dpkg-buildflags)
if(ZARN_DPKG_BUILDFLAGS AND ZARN_SANITIZE STREQUAL "" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
              "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
              "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${ZARN_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
endif()
