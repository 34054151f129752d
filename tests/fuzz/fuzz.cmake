# libFuzzer targets under ASan and UBSan (clang only). Everything built in such a
# tree gets the sanitizers and the fuzzer's coverage instrumentation, so a
# target sees the edges of the libraries it drives; only the fuzz executables
# link libFuzzer itself (tests/fuzz/CMakeLists.txt).
option(M42_FUZZ "Build the libFuzzer targets in tests/fuzz (needs clang)" OFF)
if(M42_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "M42_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(m42_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${m42_fuzz_sanitizers} -fsanitize=fuzzer-no-link)
  add_link_options(${m42_fuzz_sanitizers})
  # Link names resolve when the build is generated: the libraries may follow.
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/tests/fuzz)
endif()
