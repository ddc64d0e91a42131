# The two release builds with a static wxWidgets (see docs/building.md,
# "Standalone and Windows builds"):
#
#   standalone  -DPEXU_STANDALONE=ON: a Linux pexu-remote that needs only libc
#               (static wx base+net, static libstdc++ and libgcc)
#   windows     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake: pexu-remote.exe
#               alone, linked -static
#
# Both build their wx once with scripts/build_wx.sh (cached outside the build
# folder) unless wxWidgets_CONFIG_EXECUTABLE names one. Their archives:
# cpack -G TGZ (the Linux binary and its man page) or cpack -G ZIP
# (pexu-remote.exe and packaging/windows/README.txt).

option(PEXU_STANDALONE "Link a static wxWidgets, libstdc++ and libgcc: a pexu-remote that needs only libc" OFF)

if(WIN32)
  # Only the remote control is built for Windows: the simulator, the tests,
  # the fuzz targets and the benchmarks are POSIX programs.
  foreach(posix_only PEXU_BUILD_TESTS PEXU_BUILD_BENCH PEXU_FUZZ PEXU_SANITIZE)
    set(${posix_only} OFF)
  endforeach()
  # No libgcc_s, libstdc++ or libwinpthread DLL beside the program.
  add_link_options(-static)
elseif(PEXU_STANDALONE)
  add_link_options(-static-libstdc++ -static-libgcc)
endif()

# The lean link of both static builds, as their wx is compiled: one section
# per function and per object, and the sections nothing calls dropped
# (about 4 MB of wx down to well under 1 MB); on Linux the relative
# relocations packed (DT_RELR, read by glibc 2.36 and later): a hundred
# relocations at start-up in place of eleven thousand, and fewer pages
# dirtied. The benchmarks' floor is not built here (bench/CMakeLists.txt).
if(WIN32 OR PEXU_STANDALONE)
  add_compile_options(-ffunction-sections -fdata-sections)
  # The debug information shipped in the release's debug archive names the
  # sources relative to the project folder, not where this build ran.
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}/=)
  add_link_options(-Wl,--gc-sections)
  if(NOT WIN32)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()

# The static wx: built (or found in its cache) by scripts/build_wx.sh, asked
# again at every configure, so that a changed script or a cleared cache is
# seen; a wx-config given by hand is left alone.
if((WIN32 OR PEXU_STANDALONE) AND (NOT wxWidgets_CONFIG_EXECUTABLE OR
   wxWidgets_CONFIG_EXECUTABLE STREQUAL PEXU_WX_CONFIG_FROM_SCRIPT))
  if(WIN32)
    set(pexu_wx_flavour mingw)
  else()
    set(pexu_wx_flavour linux)
  endif()
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/build_wx.sh" ${pexu_wx_flavour}
    OUTPUT_VARIABLE pexu_wx_config
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE pexu_wx_result)
  if(NOT pexu_wx_result EQUAL 0)
    message(FATAL_ERROR "scripts/build_wx.sh ${pexu_wx_flavour} failed")
  endif()
  string(REGEX REPLACE ".*\n" "" pexu_wx_config "${pexu_wx_config}")
  set(wxWidgets_CONFIG_EXECUTABLE "${pexu_wx_config}" CACHE FILEPATH "wx-config of the static wxWidgets" FORCE)
  set(PEXU_WX_CONFIG_FROM_SCRIPT "${pexu_wx_config}" CACHE INTERNAL "wx-config that scripts/build_wx.sh gave")
endif()

if(CMAKE_CROSSCOMPILING AND wxWidgets_CONFIG_EXECUTABLE)
  # wx's libraries are looked up in its own prefix too, not only below the
  # toolchain's root.
  get_filename_component(pexu_wx_prefix "${wxWidgets_CONFIG_EXECUTABLE}" DIRECTORY)
  get_filename_component(pexu_wx_prefix "${pexu_wx_prefix}" DIRECTORY)
  list(APPEND CMAKE_FIND_ROOT_PATH "${pexu_wx_prefix}")
endif()

# Archives. Their files form the install component pexu_archive, which a
# plain install leaves out; the .deb of packaging.cmake is not touched.
if(WIN32 OR PEXU_STANDALONE)
  if(WIN32)
    set(pexu_readme "${CMAKE_CURRENT_BINARY_DIR}/README.txt")
    # The Windows README goes out with the platform's CRLF line ends.
    file(READ "${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/README.txt" pexu_readme_text)
    string(REPLACE "\n" "\r\n" pexu_readme_text "${pexu_readme_text}")
    file(WRITE "${pexu_readme}" "${pexu_readme_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/README.txt")
    set(pexu_archive_docs "${pexu_readme}")
    set(PEXU_ARCHIVE_GENERATOR ZIP)
    set(PEXU_ARCHIVE_SYSTEM windows-x86_64)
  else()
    set(pexu_archive_docs "${CMAKE_CURRENT_LIST_DIR}/../man/pexu-remote.1")
    set(PEXU_ARCHIVE_GENERATOR TGZ)
    set(PEXU_ARCHIVE_SYSTEM linux-x86_64)
  endif()
  # The program itself joins the component in packaging.cmake, once its
  # target exists.
  install(FILES ${pexu_archive_docs} DESTINATION .
          COMPONENT pexu_archive EXCLUDE_FROM_ALL)
  set(PEXU_ARCHIVE_BINARY_DIR "${CMAKE_BINARY_DIR}")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/archive_cpack.cmake.in"
                 "${CMAKE_BINARY_DIR}/archive_cpack.cmake" @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/archive_cpack.cmake")
endif()
