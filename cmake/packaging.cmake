# Install rules and the Debian package.
#
#   cmake --install <build dir> [--prefix <dir>]   installs the programs, the
#                                                  man pages and the completion
#   cpack --config <build dir>/CPackConfig.cmake -G DEB
#                                                  builds the .deb

include(GNUInstallDirs)

set(PEXU_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

# Programs.
install(TARGETS pexu-remote RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET pexu-sim)
  install(TARGETS pexu-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
if(TARGET pexu-exporter)
  install(TARGETS pexu-exporter RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# Man pages: compressed with gzip when it is available (as Debian ships
# them; man reads both forms), else installed as they are. They are made
# at configure time, so an install never depends on which targets were
# built; editing a page makes the next build configure again.
find_program(PEXU_GZIP gzip)
mark_as_advanced(PEXU_GZIP)
set(PEXU_MAN_PAGES pexu-remote.1)
if(TARGET pexu-sim)
  list(APPEND PEXU_MAN_PAGES pexu-sim.1)
endif()
if(TARGET pexu-exporter)
  list(APPEND PEXU_MAN_PAGES pexu-exporter.1)
endif()
foreach(page IN LISTS PEXU_MAN_PAGES)
  set(source "${PEXU_PACKAGING_DIR}/man/${page}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  if(PEXU_GZIP)
    set(compressed "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz")
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/man")
    # -n keeps the name and time stamp out, so the file is reproducible.
    execute_process(COMMAND "${PEXU_GZIP}" -9 -n -c "${source}"
                    OUTPUT_FILE "${compressed}"
                    RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${source}")
    endif()
    install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  else()
    install(FILES "${source}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endif()
endforeach()

# Bash completion, where bash-completion loads it on demand.
install(FILES "${PEXU_PACKAGING_DIR}/completion/pexu-remote.bash"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME pexu-remote)

# Test of the install tree: files, man pages, completion, installed program.
# It needs bash, man (man-db) and groff (groff-base).
if(PEXU_BUILD_TESTS)
  add_test(NAME packaging
           COMMAND bash "${PEXU_PACKAGING_DIR}/packaging/packaging_test.sh"
                   "${CMAKE_BINARY_DIR}" "$<CONFIG>")
  set_tests_properties(packaging PROPERTIES
                       LABELS packaging
                       TIMEOUT ${PEXU_TEST_TIMEOUT}
                       ENVIRONMENT "CMAKE_COMMAND=${CMAKE_COMMAND}")
endif()

# The Debian package. dpkg-shlibdeps works out the Depends line from the
# programs: the shipped package comes from the standalone build
# (scripts/release.sh), whose programs load the C library alone, so it
# depends on libc6 only; a package made in a plain build would depend on
# Debian's wxWidgets and C++ runtime.
set(PEXU_PACKAGE_MAINTAINER "PEXU remote maintainers <pexu-remote@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

if(DEFINED PROJECT_VERSION_PATCH AND NOT PROJECT_VERSION_PATCH STREQUAL "")
  set(PEXU_PACKAGE_VERSION "${PROJECT_VERSION}")
else()
  set(PEXU_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pexu-remote)
set(CPACK_PACKAGE_VENDOR "PEXU remote project")
set(CPACK_PACKAGE_VERSION "${PEXU_PACKAGE_VERSION}")
set(CPACK_PACKAGE_CONTACT "${PEXU_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line remote control for PEXU counting devices")
set(CPACK_PACKAGE_DESCRIPTION
    "pexu-remote runs device commands on a PEXU counting and detection unit
over TCP port 2000: queries, configuration writes and control commands,
over an XTEA-enciphered link or in clear. It prints terse results for
scripts or labelled ones for people, and its exit status tells whether
every command succeeded.

pexu-sim, a simulated PEXU device on a loopback address, is included for
tests, demonstrations and scripts.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PEXU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(PEXU_STANDALONE)
  # The packed relative relocations (standalone.cmake) need the loader of
  # glibc 2.36 (version GLIBC_ABI_DT_RELR), which dpkg-shlibdeps does not
  # count, as it counts only the symbols used; added to what it works out.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
