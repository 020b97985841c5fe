# What `cmake --install` puts where, by the FHS (with the prefix /usr, where
# Debian puts a service's files), and the Debian package made from the same
# rules (`cpack -G DEB` in the build folder). The unit that SVCZarn INSTALL
# writes names the installed program; the program folder and the
# configuration folder are made by INSTALL and systemd, not here.
install(TARGETS SVCZarn SUPVZarn PCZarn SPZarn Tallowin SetupDatabase Keldrin MakeInstallFile
                MakeOperatorPassword SaveDBLogin
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The login library, for outside programs that load it by its path.
install(TARGETS Login LIBRARY DESTINATION lib/zarnpc)
# The shipped data (cid.pf, the language files) and the database scripts
# that the setup programs run.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data-files/ DESTINATION ${ZARN_INSTALL_SHAREDIR})
file(GLOB zarn_db_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/db/*.sql)
install(FILES ${zarn_db_scripts} DESTINATION ${ZARN_INSTALL_SHAREDIR}/db)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zarnpc)

# Installing (and so packaging) takes what the build made and builds
# nothing itself: `./scripts/package` and `./scripts/test` build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarnpc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZarnPC")
set(CPACK_PACKAGE_CONTACT "ZarnPC maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IP alarm receiver for alarm-monitoring central stations")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link, found by dpkg-shlibdeps (package
# dpkg-dev); beside them what they run or load: the ODBC driver and its
# manager's tools, psql for the database script, runuser and useradd, kill
# for the unit's reload, and systemd for the unit.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "odbc-postgresql, unixodbc, postgresql-client, util-linux, passwd, procps, systemd")
# The database server, when it runs on this machine.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "postgresql")
include(CPack)
