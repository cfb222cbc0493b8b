# The item encoders, the decimal conversion and the command-line parser.
target_sources(core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cc
  ${CMAKE_CURRENT_LIST_DIR}/decimal.cc
  ${CMAKE_CURRENT_LIST_DIR}/encoders/append.cc
  ${CMAKE_CURRENT_LIST_DIR}/encoders/number.cc
  ${CMAKE_CURRENT_LIST_DIR}/encoders/rich_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/encoders/text.cc
  ${CMAKE_CURRENT_LIST_DIR}/encoders/text_list.cc
  ${CMAKE_CURRENT_LIST_DIR}/encoders/time.cc
  ${CMAKE_CURRENT_LIST_DIR}/encoders/user_id.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_scan.cc)
