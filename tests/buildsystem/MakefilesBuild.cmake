# Configures the tree with the Unix Makefiles generator and builds the
# generated resource bundles: custom commands whose outputs only Ninja can
# resolve (byproducts used as inputs) fail here.
# Usage: cmake -DSOURCE_DIR=... -DBINARY_DIR=... -P MakefilesBuild.cmake
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G "Unix Makefiles"
          -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=OFF
  RESULT_VARIABLE configure_result)
if(NOT configure_result EQUAL 0)
  message(FATAL_ERROR "configuring with Unix Makefiles failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target lumora_resources -j 4
  RESULT_VARIABLE build_result)
if(NOT build_result EQUAL 0)
  message(FATAL_ERROR "building the resources with Unix Makefiles failed")
endif()
file(REMOVE_RECURSE ${BINARY_DIR})
