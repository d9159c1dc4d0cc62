# The Debian package, quintaver_<version>_<arch>.deb, made by CPack from the install rules
# (`cmake --build --preset default --target package`). Its dependencies are those dpkg-shlibdeps
# finds in the binaries plus the services the library needs at run time; its maintainer scripts
# act on the units that quintaver_install_daemon registered, so a new daemon needs no edit here.
# Included at the end of the top-level CMakeLists.txt, once every folder has added its rules.

set(package_dir ${CMAKE_BINARY_DIR}/package)

# The copyright notice and changelog every Debian package carries, the changelog compressed as
# Debian wants it (gzip -9, no name or time stamp).
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${package_dir}/changelog.Debian @ONLY)
add_custom_command(
    OUTPUT ${package_dir}/changelog.Debian.gz
    COMMAND gzip -9nf -k ${package_dir}/changelog.Debian
    DEPENDS ${package_dir}/changelog.Debian)
add_custom_target(quintaver-changelog ALL DEPENDS ${package_dir}/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${package_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quintaver)

# Maintainer scripts, with the list of daemon units filled in.
get_property(units GLOBAL PROPERTY QUINTAVER_DAEMON_UNITS)
list(JOIN units " " QUINTAVER_DAEMON_UNITS)
set(maintainer_scripts)
foreach(script IN ITEMS postinst prerm postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${script}.in ${package_dir}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  list(APPEND maintainer_scripts ${package_dir}/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quintaver)
set(CPACK_PACKAGE_VENDOR "libQuintaver developers")
set(CPACK_PACKAGE_CONTACT "libQuintaver developers <quintaver@quenlark.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operating-system services for Java desktop applications")
# The extended description; CPack indents it and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "libQuintaver is the native library a Java desktop application
loads for what Java does not offer: full file status, BSD flags, attribute
lists, the mount table, the device registry, disk events, sleep and wake,
authorization and the keychain.

This package holds the library and its frameworks, quintaver.jar (which also
carries the native libraries), the quintaver tour, the diskarb tool and the
diskarbitrationd daemon with its systemd unit.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "polkitd, dbus | dbus-system-bus, default-jre-headless (>= 2:1.17) | java17-runtime-headless")
# The desktop's prompter through which the keychain confirms an item's access: GNOME's (gcr's
# gcr-prompter), or KDE's dialog program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gcr | kdialog")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${maintainer_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
