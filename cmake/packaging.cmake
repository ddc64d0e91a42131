# Install rules and the Debian package.
#
#   cmake --install <build dir> [--prefix <dir>]   installs the programs, the
#                                                  man pages and the completion
#   cpack --config <build dir>/CPackConfig.cmake -G DEB
#                                                  builds pexu-remote's .deb
#   packaging/exporter_deb.sh <build dir> <folder> builds pexu-exporter's .deb

include(GNUInstallDirs)

set(PEXU_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

# Programs.
install(TARGETS pexu-remote RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(WIN32 OR PEXU_STANDALONE)
  # The archive's program (standalone.cmake), installed as a target so that
  # cpack strips it; the debug information goes to the release's debug
  # archive (scripts/release.sh).
  install(TARGETS pexu-remote RUNTIME DESTINATION . COMPONENT pexu_archive EXCLUDE_FROM_ALL)
endif()
if(TARGET pexu-sim)
  install(TARGETS pexu-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
# pexu-exporter's rules come further down, with its package.

# Man pages: compressed with gzip when it is available (as Debian ships
# them; man reads both forms), else installed as they are. They are made
# at configure time, so an install never depends on which targets were
# built; editing a page makes the next build configure again.
find_program(PEXU_GZIP gzip)
mark_as_advanced(PEXU_GZIP)

# Installs man/PAGE into section 1, in the install component COMPONENT.
function(pexu_install_man_page page component)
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
    set(source "${compressed}")
  endif()
  install(FILES "${source}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT ${component})
endfunction()

set(PEXU_MAN_PAGES pexu-remote.1)
if(TARGET pexu-sim)
  list(APPEND PEXU_MAN_PAGES pexu-sim.1)
endif()
foreach(page IN LISTS PEXU_MAN_PAGES)
  pexu_install_man_page(${page} Unspecified)
endforeach()

# The Debian changelog, whose latest entry must name the project's version:
# the packages and the programs' --version share that one number.
set(PEXU_CHANGELOG "${PEXU_PACKAGING_DIR}/packaging/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PEXU_CHANGELOG}")
file(STRINGS "${PEXU_CHANGELOG}" pexu_changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." pexu_version_pattern "${PROJECT_VERSION}")
if(NOT pexu_changelog_head MATCHES "^pexu-remote \\(${pexu_version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog's latest entry is not version ${PROJECT_VERSION}: "
                      "${pexu_changelog_head}")
endif()

# Installs the copyright file and the changelog (gzipped, as Debian ships it)
# into share/doc/PACKAGE, in the install component COMPONENT.
function(pexu_install_package_docs package component)
  set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${package}")
  install(FILES "${PEXU_PACKAGING_DIR}/packaging/copyright" DESTINATION "${doc_dir}"
          COMPONENT ${component})
  if(PEXU_GZIP)
    set(compressed "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz")
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/doc")
    execute_process(COMMAND "${PEXU_GZIP}" -9 -n -c "${PEXU_CHANGELOG}"
                    OUTPUT_FILE "${compressed}" RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${PEXU_CHANGELOG}")
    endif()
    install(FILES "${compressed}" DESTINATION "${doc_dir}" COMPONENT ${component})
  else()
    install(FILES "${PEXU_CHANGELOG}" DESTINATION "${doc_dir}" COMPONENT ${component})
  endif()
endfunction()
pexu_install_package_docs(pexu-remote Unspecified)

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

set(PEXU_PACKAGE_VERSION "${PROJECT_VERSION}")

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
if(PEXU_STANDALONE)
  # The programs load the C library alone, and their packed relative
  # relocations (standalone.cmake) need the loader of glibc 2.36 (version
  # GLIBC_ABI_DT_RELR), which dpkg-shlibdeps does not count, as it counts
  # only the symbols used: the Depends line is written here, once, and the
  # package test checks it against what the programs load.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# pexu-remote's package holds the files of the default install component
# alone: pexu-exporter has a package of its own (below).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

include(CPack)

# pexu-exporter: the program and its man page form the install component
# pexu_exporter, which a plain install includes. Its Debian package is put
# together by packaging/exporter_deb.sh from that component, the systemd
# unit and the example configuration, and the control files written here
# into pexu-exporter-deb/ of the build folder, which carry this build's
# version, maintainer and default key.
if(TARGET pexu-exporter)
  install(TARGETS pexu-exporter RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
          COMPONENT pexu_exporter)
  pexu_install_man_page(pexu-exporter.1 pexu_exporter)
  pexu_install_package_docs(pexu-exporter pexu_exporter)

  # The default key as a single-quoted shell word, for the postinst.
  string(REPLACE "'" "'\\''" PEXU_DEFAULT_KEY_SHELL "${PEXU_DEFAULT_KEY}")
  set(PEXU_DEFAULT_KEY_SHELL "'${PEXU_DEFAULT_KEY_SHELL}'")
  set(control_dir "${CMAKE_BINARY_DIR}/pexu-exporter-deb")
  configure_file("${PEXU_PACKAGING_DIR}/packaging/pexu-exporter.control.in"
                 "${control_dir}/control" @ONLY)
  configure_file("${PEXU_PACKAGING_DIR}/packaging/pexu-exporter.postinst.in"
                 "${control_dir}/postinst" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  foreach(script prerm postrm)
    configure_file("${PEXU_PACKAGING_DIR}/packaging/pexu-exporter.${script}"
                   "${control_dir}/${script}" COPYONLY)
  endforeach()
endif()
