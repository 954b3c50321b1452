brintdb_fuzz_target(config_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_reader.cpp DEPS brintdb_app)
