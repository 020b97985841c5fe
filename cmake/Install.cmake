# What `cmake --install` puts where, by the FHS (with the prefix /usr, where
# Debian puts a service's files), and the two Debian packages made from the
# same rules (`cpack` in the build folder, packaging/README.md):
#   zarnpc          (component server): what a server without a display
#                   runs: the service in both roles, the database set-up
#                   without a window, the key tools, the login library, the
#                   shipped data and the database scripts;
#   zarnpc-desktop  (component desktop): the console in both roles and the
#                   windowed setup program, over zarnpc.
# The unit that SVCZarn INSTALL writes names the installed program; the
# program folder and the configuration folder are made by INSTALL and
# systemd, not here.
set(ZARN_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(zarn_server_programs SVCZarn SUPVZarn SetupDatabase Keldrin MakeInstallFile
                         MakeOperatorPassword SaveDBLogin)
set(zarn_desktop_programs PCZarn SPZarn Tallowin)

install(TARGETS ${zarn_server_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT server)
install(TARGETS ${zarn_desktop_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT desktop)
# The login library, for outside programs that load it by its path.
install(TARGETS Login LIBRARY DESTINATION lib/zarnpc COMPONENT server)
# A stripped install (the packages') also drops what Debian's packaging
# tools strip beside the symbols: the compiler's note (.comment, .note).
foreach(component server desktop)
  set(zarn_files "")
  foreach(program ${zarn_${component}_programs})
    list(APPEND zarn_files ${CMAKE_INSTALL_BINDIR}/${program})
  endforeach()
  if(component STREQUAL "server")
    list(APPEND zarn_files lib/zarnpc/$<TARGET_FILE_NAME:Login>)
  endif()
  foreach(file ${zarn_files})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                                    --remove-section=.note
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
                                    COMMAND_ERROR_IS_FATAL ANY)
                  endif()" COMPONENT ${component})
  endforeach()
endforeach()
# The shipped data (cid.pf, the language files) and the database scripts
# that the setup programs run.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data-files/ DESTINATION ${ZARN_INSTALL_SHAREDIR}
        COMPONENT server)
file(GLOB zarn_db_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/db/*.sql)
install(FILES ${zarn_db_scripts} DESTINATION ${ZARN_INSTALL_SHAREDIR}/db COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zarnpc
        COMPONENT server)

# The manual pages and the changelog, compressed as Debian keeps them (no
# name or time stamp in the gzip header, so the same sources give the same
# package). The changelog's newest entry must be this version.
file(STRINGS ${ZARN_PACKAGING}/changelog zarn_changelog_top LIMIT_COUNT 1)
if(NOT zarn_changelog_top MATCHES "^zarnpc \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${zarn_changelog_top}\": "
                      "give version ${PROJECT_VERSION} an entry at its top")
endif()
set(zarn_compressed "")
# zarn_gzip(SOURCE OUTPUT): OUTPUT in the build folder, SOURCE compressed.
function(zarn_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9 -n -c ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  set(zarn_compressed ${zarn_compressed} ${output} PARENT_SCOPE)
endfunction()
set(zarn_doc ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${zarn_doc}/man)
zarn_gzip(${ZARN_PACKAGING}/changelog ${zarn_doc}/changelog.gz)
foreach(component server desktop)
  foreach(program ${zarn_${component}_programs})
    zarn_gzip(${ZARN_PACKAGING}/man/${program}.1 ${zarn_doc}/man/${program}.1.gz)
    install(FILES ${zarn_doc}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component})
  endforeach()
endforeach()
add_custom_target(zarn_package_docs ALL DEPENDS ${zarn_compressed})
# What the packages hold, and no more: `./scripts/package` builds this, not
# every target (the tests are no part of a package).
add_custom_target(zarn_packaged)
add_dependencies(zarn_packaged ${zarn_server_programs} ${zarn_desktop_programs} Login
                 zarn_package_docs)
# Each package's documentation folder has the copyright file and the
# changelog.
install(FILES ${ZARN_PACKAGING}/copyright ${zarn_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zarnpc COMPONENT server)
install(FILES ${ZARN_PACKAGING}/copyright ${zarn_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zarnpc-desktop COMPONENT desktop)
# Where lintian's view of the package is wrong for it, the reason stands in
# the override file.
install(FILES ${ZARN_PACKAGING}/lintian/zarnpc DESTINATION
        ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT server)

# Installing (and so packaging) takes what the build made and builds
# nothing itself: `./scripts/package` and `./scripts/test` build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ZARN_PACKAGE_CONTACT "ZarnPC maintainers <maintainers@zarnpc.example>" CACHE STRING
    "The maintainer named in the Debian packages: name <mail address>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server desktop)
set(CPACK_PACKAGE_NAME zarnpc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZarnPC")
set(CPACK_PACKAGE_CONTACT "${ZARN_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs link, found by dpkg-shlibdeps (package
# dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zarnpc)
# Each package's description: its summary line, then the long text.
file(READ ${ZARN_PACKAGING}/zarnpc.description CPACK_DEBIAN_SERVER_DESCRIPTION)
# Beside the libraries: what the programs run or load: the ODBC driver and
# its manager's tools, psql for the database script, useradd for INSTALL,
# kill for the unit's reload, and systemd for the unit (runuser comes with
# the essential util-linux).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
    "odbc-postgresql, unixodbc, postgresql-client, passwd, procps, systemd")
# The database server, when it runs on this machine.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "postgresql")
# Upgrade, removal and purge of the units INSTALL wrote and of what INSTALL
# and the set-up made (packaging/README.md).
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${ZARN_PACKAGING}/postinst ${ZARN_PACKAGING}/prerm ${ZARN_PACKAGING}/postrm)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME zarnpc-desktop)
file(READ ${ZARN_PACKAGING}/zarnpc-desktop.description CPACK_DEBIAN_DESKTOP_DESCRIPTION)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "zarnpc (= ${PROJECT_VERSION})")
include(CPack)
