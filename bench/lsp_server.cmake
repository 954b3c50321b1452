brintdb_benchmark(lsp_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/lsp_server_bench.cpp DEPS brintdb_lsp_server fmt::fmt)
