find_package(GTest REQUIRED)
include(GoogleTest)

# Helpers shared by the test suites (temporary folders, fixtures, the test-host process).
file(GLOB KAVREL_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
add_library(kavrel_test_support STATIC ${KAVREL_TEST_SUPPORT_SOURCES})
target_include_directories(kavrel_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
# cpp-httplib: a plain client for tests and benchmarks to talk to our servers with.
target_link_libraries(kavrel_test_support PUBLIC kavrel_core GTest::gtest GTest::gmock PkgConfig::HTTPLIB)
target_compile_definitions(kavrel_test_support PUBLIC
  KAVREL_TESTHOST_BIN="$<TARGET_FILE:kavrel-testhost>"
  KAVREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# One GoogleTest program per folder of tests/, mirroring src/.
file(GLOB KAVREL_TEST_DIRS CONFIGURE_DEPENDS LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tests/*)
foreach(dir IN LISTS KAVREL_TEST_DIRS)
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name MATCHES "^(support|fixtures|e2e|drovask|desktop)$")
    continue()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE kavrel_test_support GTest::gtest_main)
  # A module built as a library of its own (the shell) is linked into its tests.
  if(TARGET kavrel_${name})
    target_link_libraries(test_${name} PRIVATE kavrel_${name})
  endif()
  # The translator's tests build their models with the engine's test writers.
  if(name MATCHES "^(offline_mt|translate|learn)$")
    target_sources(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/drovask/model_writer.cpp)
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/drovask)
  endif()
  # The page translator's and the look-up's offline paths run on a leg folder of the same writers.
  if(name MATCHES "^(translate|learn)$")
    target_sources(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/offline_mt/leg_fixture.cpp)
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/offline_mt)
  endif()
  add_dependencies(test_${name} kavrel-testhost)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endforeach()
