# The Debian package, built by `cpack -G DEB` in a Release build directory (scripts/package).
# It holds what `cmake --install` puts under the prefix /usr, then the pre-build script below
# turns that tree into the layout Debian wants: the manual page compressed, and the copyright
# file and changelog under /usr/share/doc/tolvex. `cmake --install` itself is left as it is.

set(TOLVEX_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR}/package)

# The changelog's newest entry names the version the package carries; a version raised in
# project() without an entry there would ship a changelog that contradicts the package.
file(READ ${TOLVEX_PACKAGE_DIR}/changelog changelog LIMIT 200)
string(REGEX MATCH "^[^\n]*" newest_entry "${changelog}")
if(NOT newest_entry MATCHES "^tolvex \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/package/changelog begins with \"${newest_entry}\", "
    "but the version is ${PROJECT_VERSION}: add an entry for it")
endif()

set(CPACK_PACKAGE_NAME tolvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tolvex developers <tolvex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the tolvex web service")
# Lines under 80 characters: Debian shows the description as it is written.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tolvex signs a machine in to a service account and then works with the"
  "account from a terminal or a script: a key/value store and queues, usage"
  "stats, administration of roles, access keys and invitations, Telegram"
  "pairing, and stateless tools that the service computes."
  ""
  "It runs one command and exits, or offers an interactive prompt with line"
  "editing, Tab completion and history. Completion scripts for bash, zsh,"
  "fish, elvish and PowerShell come with it.")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (libcurl, the C library, ...) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The one it cannot see: the prompt opens libedit.so.2 with dlopen (src/repl/line_editor.cpp)
# and fails on a terminal without it. The version is the first with the wide-character
# functions the prompt looks up (libedit2's symbols file).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libedit2 (>= 3.1-20140620)")

set(CPACK_PRE_BUILD_SCRIPTS ${TOLVEX_PACKAGE_DIR}/debian_layout.cmake)
set(CPACK_TOLVEX_PACKAGE_DIR ${TOLVEX_PACKAGE_DIR})
set(CPACK_TOLVEX_OBJCOPY ${CMAKE_OBJCOPY})

include(CPack)
