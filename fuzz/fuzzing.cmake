# The fuzz configuration (PILO_FUZZ=ON): every file of the build -- the
# libraries the fuzz targets test included -- is compiled with libFuzzer's
# coverage instrumentation and with AddressSanitizer and UndefinedBehavior-
# Sanitizer, so the fuzzer sees which edges of the code under test an
# input reached.  The fuzz programs add libFuzzer's main (fuzz/CMakeLists.txt).
# Included by the top-level CMakeLists.txt before any target is defined.
# scripts/fuzz configures, builds and runs it; docs/fuzzing.md says more.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR
    "PILO_FUZZ needs clang (libFuzzer is part of clang), but the compilers are "
    "${CMAKE_C_COMPILER_ID} and ${CMAKE_CXX_COMPILER_ID}.  Configure a new build folder with "
    "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ (Debian: clang and "
    "libclang-rt-14-dev), or run scripts/fuzz, which does.")
endif()
if(PILO_SANITIZE)
  message(FATAL_ERROR "PILO_FUZZ brings its own sanitizers (address,undefined): leave PILO_SANITIZE empty.")
endif()

# libFuzzer's runtime comes in a package of its own (libclang-rt-N-dev).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer")
check_cxx_source_compiles([[
  #include <cstddef>
  #include <cstdint>
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
]] PILO_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT PILO_HAVE_LIBFUZZER)
  string(REGEX MATCH "^[0-9]+" pilo_clang_major "${CMAKE_CXX_COMPILER_VERSION}")
  message(FATAL_ERROR
    "clang ${CMAKE_CXX_COMPILER_VERSION} cannot link with -fsanitize=fuzzer: libFuzzer's runtime "
    "is missing.  On Debian install libclang-rt-${pilo_clang_major}-dev (scripts/setup fuzz).")
endif()

# Errors abort, so that libFuzzer sees each one as a crash.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)
