find_package(benchmark REQUIRED)

# One program per folder of bench/ that holds C++ sources (bench/<name>/ -> bench/bench_<name>).
file(GLOB KAVREL_BENCH_DIRS CONFIGURE_DEPENDS LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/bench/*)
foreach(dir IN LISTS KAVREL_BENCH_DIRS)
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name MATCHES "^(drovask_|support$)")
    continue()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  add_executable(bench_${name} ${sources})
  target_link_libraries(bench_${name} PRIVATE kavrel_testhost_lib benchmark::benchmark PkgConfig::HTTPLIB)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  # The translator's benchmark builds its model with the engine's test writers.
  if(name STREQUAL "offline_mt")
    target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/drovask/model_writer.cpp)
    target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/drovask)
    add_dependencies(bench_${name} bench_drovask_translate)  # it writes the model
  endif()
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endforeach()
