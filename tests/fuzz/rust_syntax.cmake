brintdb_fuzz_target(rust_syntax
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rust_syntax_fuzz.cpp
  DEPS brintdb_codegen_rust_syntax
  SEEDS ${PROJECT_SOURCE_DIR}/tests/unit/rust_syntax/corpus)
