brintdb_fuzz_target(parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/parser_fuzz.cpp DEPS brintdb_parser)
brintdb_fuzz_target(parser_lexer SOURCES ${CMAKE_CURRENT_LIST_DIR}/parser_lexer_fuzz.cpp DEPS brintdb_parser)
