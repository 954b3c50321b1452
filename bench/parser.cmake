brintdb_benchmark(parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/parser_bench.cpp DEPS brintdb_parser fmt::fmt)
