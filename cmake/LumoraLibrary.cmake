# One static library per subsystem folder. Sources are picked up from the
# folder itself so that adding a file needs no edit here.
function(lumora_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  # The folders whose files are the library's, for the layer test.
  list(TRANSFORM patterns REPLACE "/\\*\\.cpp$" "" OUTPUT_VARIABLE folders)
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
    set_property(TARGET ${name} PROPERTY LUMORA_FOLDERS ${folders})
    return()
  endif()
  add_library(${name} STATIC ${sources} ${companions})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  set_property(TARGET ${name} PROPERTY LUMORA_FOLDERS ${folders})
endfunction()

# ctest runs tests in the order of their cost, the time they took in the
# build's earlier runs; a fresh build has none, and a long test that started
# last would hold the whole run for its length after every other one ended.
# Tests known to be long get this cost, so that they start first.
set(LUMORA_EARLY_COST 1000)
function(lumora_start_early)
  set_tests_properties(${ARGN} PROPERTIES COST ${LUMORA_EARLY_COST})
endfunction()

# The root of the tests' files when the test command names none in
# LUMORA_TEST_TMP: the build's own, never the system's temporary folder.
function(lumora_use_test_root target)
  target_compile_definitions(${target} PRIVATE
    LUMORA_TEST_TMP_DEFAULT="${PROJECT_BINARY_DIR}/tests/tmp")
endfunction()

# One GoogleTest executable per test folder. SLOW (a --gtest_filter pattern)
# names the tests that get the bound SLOW_TIMEOUT (seconds) instead of the
# default one; LONG names tests that take long within the default bound.
# ctest starts both before the others (see lumora_start_early).
function(lumora_add_tests name folder)
  cmake_parse_arguments(ARG "" "SLOW;SLOW_TIMEOUT;LONG" "DEPS" ${ARGN})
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
  lumora_use_test_root(${name})
  # Each test is discovered in one group only: SLOW, else LONG, else the rest.
  set(grouped "")
  if(ARG_SLOW)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_SLOW}"
      PROPERTIES TIMEOUT ${ARG_SLOW_TIMEOUT} COST ${LUMORA_EARLY_COST})
    list(APPEND grouped ${ARG_SLOW})
  endif()
  if(ARG_LONG)
    set(long "${ARG_LONG}")
    if(ARG_SLOW)
      string(APPEND long "-${ARG_SLOW}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${long}"
      PROPERTIES COST ${LUMORA_EARLY_COST})
    list(APPEND grouped ${ARG_LONG})
  endif()
  if(grouped)
    list(JOIN grouped ":" grouped)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${grouped}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# libFuzzer target for a reader of untrusted bytes.
function(lumora_add_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  lumora_use_test_root(${name})
endfunction()

# Every library target of the tree (by the lumora prefix) below dir.
function(lumora_collect_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(target MATCHES "^lumora" AND type MATCHES "LIBRARY$")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    lumora_collect_libraries(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes the library graph for the layer test: per library a line
# "<name>|<its folders, comma-separated>|<linked libraries of the tree>...".
function(lumora_write_library_graph file)
  lumora_collect_libraries(${PROJECT_SOURCE_DIR} libraries)
  set(lines "")
  foreach(library ${libraries})
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${library} LINK_LIBRARIES)
    endif()
    get_target_property(folders ${library} LUMORA_FOLDERS)
    if(NOT folders)
      get_target_property(folders ${library} SOURCE_DIR)
    endif()
    list(TRANSFORM folders REPLACE "^${PROJECT_SOURCE_DIR}/?" "")
    list(JOIN folders "," folders)
    set(line "${library}|${folders}")
    foreach(link ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST libraries)
        string(APPEND line "|${link}")
      endif()
    endforeach()
    list(APPEND lines "${line}")
  endforeach()
  list(JOIN lines "\n" text)
  file(WRITE ${file} "${text}\n")
endfunction()
