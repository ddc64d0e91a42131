# Compiler and linker flags of the fuzz configuration (PEXU_FUZZ=ON).
#
# Included from the top-level CMakeLists.txt before any library is defined,
# so that every library the fuzz targets link is built with coverage
# instrumentation (fuzzer-no-link) and with AddressSanitizer and
# UndefinedBehaviorSanitizer. The fuzz targets themselves add
# -fsanitize=fuzzer, which brings libFuzzer's main (fuzz/CMakeLists.txt).

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR
    "PEXU_FUZZ needs clang (libFuzzer); configure with CC=clang CXX=clang++ "
    "in a fresh build folder, e.g. build-fuzz/")
endif()

add_compile_options(
  -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer
)
# Programs that are not fuzz targets (pexu-remote, pexu-sim, tests) link the
# sanitizer runtimes, which also provide the coverage callbacks.
add_link_options(-fsanitize=address,undefined)
