# One static library per subsystem folder. Sources are picked up from the
# folder itself so that adding a file needs no edit here.
function(lumora_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  # Headers and designer forms are listed too, so that the generated moc and
  # uic outputs are redone when one is added or changed, not only when a
  # source changes.
  list(TRANSFORM patterns REPLACE "\\.cpp$" ".h" OUTPUT_VARIABLE header_patterns)
  list(TRANSFORM patterns REPLACE "\\.cpp$" ".ui" OUTPUT_VARIABLE form_patterns)
  file(GLOB companions CONFIGURE_DEPENDS ${header_patterns} ${form_patterns})
  if(NOT sources)
    # A folder that holds only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources} ${companions})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# One GoogleTest executable per test folder.
function(lumora_add_tests name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LUMORA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    # Optional real-world files fetched by scripts/fetch-test-data.sh.
    LUMORA_EXTERNAL_DATA_DIR="${PROJECT_SOURCE_DIR}/build/test-data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LUMORA_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
endfunction()

# libFuzzer target for a reader of untrusted bytes.
function(lumora_add_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
