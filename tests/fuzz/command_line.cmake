brintdb_fuzz_target(command_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_fuzz.cpp DEPS brintdb_app)
