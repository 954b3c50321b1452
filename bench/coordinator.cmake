# Acknowledged commits per second through the coordinator, by writer count and fsync policy.
brintdb_benchmark(coordinator
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coordinator_bench.cpp
  DEPS brintdb_coordinator)
target_include_directories(bench_coordinator PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/coordinator)
