brintdb_fuzz_target(change_feed_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/change_feed_frame.cpp
  DEPS brintdb_changefeed
  SEEDS ${PROJECT_SOURCE_DIR}/runtime/brintdb-changefeed/tests/frames)
