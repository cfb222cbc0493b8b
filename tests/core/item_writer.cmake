# Tests of the item writer; they store items through the client library.
if(TARGET client_testing)
  rex_test(item_writer_test SOURCES item_writer_test.cc LIBS core client)
endif()
