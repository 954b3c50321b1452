brintdb_fuzz_target(json_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_reader.cpp
  DEPS brintdb_json brintdb_coordinator)
