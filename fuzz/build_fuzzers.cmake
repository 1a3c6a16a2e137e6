# Makes the fuzz targets in a build of their own with clang: cmake -P with SOURCE,
# BINARY, GENERATOR, COMPILER and FLAGS. Only the two targets and what they need are
# built, so a build that is up to date costs a few seconds.
set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_CXX_FLAGS=${FLAGS}"
  -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=OFF -DQM_FUZZ_TARGETS=ON)
set(build ${CMAKE_COMMAND} --build ${BINARY} --target fuzz_json_reader fuzz_request_front)
foreach(step configure build)
  execute_process(COMMAND ${${step}} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The fuzz targets' ${step} failed")
  endif()
endforeach()
