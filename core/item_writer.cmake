# The item writer of the exporter and the TEXT value copy.
target_sources(core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/item_writer.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_writer_copy.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_writer_store.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_writer_read_back.cc)
