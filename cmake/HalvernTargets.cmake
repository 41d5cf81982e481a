# Build settings shared by every target of the project, and small helpers that
# keep each folder's CMakeLists.txt down to its sources and dependencies.

set(HALVERN_WARNINGS -Wall -Wextra)

# On Linux the libraries also go into the programs' bodies, which are modules
# (platform/toolkit/shell/ProgramEntry.h): position-independent code, with
# functions still inlined and called directly as in a program.
if(NOT WIN32)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fno-semantic-interposition)
endif()

if(HALVERN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HALVERN_BUILD_FUZZERS)
  # Coverage instrumentation for the libraries; the fuzzer binaries add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HALVERN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# halvern_add_library(name SOURCES ... [DEPS ...])
function(halvern_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Sources include each other by their path from the repository root
  # ("json/JSON.h"); whoever links a library reaches its headers so too.
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${HALVERN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# halvern_add_test(name SOURCES ... [DEPS ...] [SERIAL] [LOCKS resource ...]
#                  [TIMEOUT seconds] [LABELS ...] [RUNS program AS macro])
# Every test binary runs its GoogleTest cases as separate ctest tests. SERIAL
# runs each case alone; LOCKS names what a case holds while it runs (such as
# the bridge's fixed port, "port-7001"), so that only cases sharing a resource
# wait for each other. A test that crosses threads carries the label
# "threads": the ThreadSanitizer step builds the target halvern_threaded_tests
# (every such binary) and runs the cases with that label. A test that starts
# one of our programs names it with RUNS: the program is built first, the
# macro holds its path, and HALVERN_HAVE_QT says whether it has a window
# backend.
if(HALVERN_BUILD_TESTS)
  add_custom_target(halvern_threaded_tests)
endif()
function(halvern_add_test name)
  if(NOT HALVERN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;RUNS;AS" "SOURCES;DEPS;LABELS;LOCKS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVERN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  if(ARG_RUNS)
    add_dependencies(${name} ${ARG_RUNS})
    target_compile_definitions(${name} PRIVATE ${ARG_AS}="$<TARGET_FILE:${ARG_RUNS}>"
                                               $<$<BOOL:${HALVERN_HAVE_QT}>:HALVERN_HAVE_QT>)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "HALVERN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_LOCKS)
    list(APPEND props RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(halvern_threaded_tests ${name})
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (Wine) every start of a program is slow: one ctest
    # test per binary, which runs all of its cases.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# halvern_add_benchmark(name SOURCES ... [DEPS ...])
function(halvern_add_benchmark name)
  if(NOT HALVERN_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVERN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE HALVERN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# halvern_add_fuzzer(name SOURCES ... [DEPS ...]): a libFuzzer target, built only
# with clang and HALVERN_BUILD_FUZZERS.
function(halvern_add_fuzzer name)
  if(NOT HALVERN_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVERN_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
