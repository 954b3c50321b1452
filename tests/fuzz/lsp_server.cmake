brintdb_fuzz_target(lsp_server
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lsp_server_fuzz.cpp
  DEPS brintdb_lsp_server
  SEEDS ${PROJECT_SOURCE_DIR}/tests/schemas)
