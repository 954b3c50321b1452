brintdb_benchmark(rust_syntax
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rust_syntax_bench.cpp
  DEPS brintdb_codegen_rust_syntax)
