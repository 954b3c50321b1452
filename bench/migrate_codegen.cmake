brintdb_benchmark(migrate_codegen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/migrate_codegen_bench.cpp
  DEPS brintdb_codegen brintdb_parser fmt::fmt)

# The package writer of bench/migration_programs/run (not a benchmark itself).
add_executable(migration_packages ${CMAKE_CURRENT_LIST_DIR}/migration_programs/write_packages.cpp)
target_link_libraries(migration_packages PRIVATE brintdb_codegen brintdb_parser)
set_target_properties(migration_packages PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
