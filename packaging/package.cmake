# The Debian package (`make deb`): CPack's DEB generator on the install
# rules above, with /usr as the prefix. Its dependencies are computed from
# the programs' own shared libraries by dpkg-shlibdeps: the C library for
# the door (the C++ run time is linked in), the C++ run time for the tools,
# and the screenshot tool's libansilove.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kelvarin maintainers <maintainers@users.noreply.c-seed-ad07dc90.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "statistics door for PCEXPRESS bulletin-board hosts")
set(CPACK_PACKAGE_DESCRIPTION
    "kelvarin shows a bulletin board's caller the board's statistics screen in\n\
ANSI colour and ends with an error level for the host. It was written for\n\
a DOS PC and runs natively on Linux on a small model of that PC: DOS files\n\
with sharing, the text screen, the UART and a FOSSIL driver, with the\n\
caller on a serial port, a TCP or telnet connection, a socket handed over\n\
by the host, or standard input and output. Today's hosts start it with\n\
their own drop files (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT).\n\
\n\
The package also holds kelvarin-hostfile, which shows and makes the host's\n\
record files, kelvarin-screenshot, which draws a node's screen dump as the\n\
PC showed it, in PNG, and kelvarin-spy, which watches a running node's\n\
local screen live.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "telnet")
# Directories in the package owned by root and readable by all, whatever
# the umask of whoever builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One version: the changelog's newest entry must be this one.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog kelvarin_changelog_head LIMIT_COUNT 1)
set(kelvarin_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
if(NOT kelvarin_changelog_head MATCHES "^kelvarin \\(${kelvarin_deb_version}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not ${kelvarin_deb_version}: "
                      "${kelvarin_changelog_head}")
endif()
include(CPack)
