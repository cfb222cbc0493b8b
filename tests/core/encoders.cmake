# Tests of the decimal conversion, the command-line parser and the encoders.
rex_test(conversion_test SOURCES decimal_test.cc command_line_test.cc text_scan_test.cc
         LIBS core client)
if(TARGET client_testing)
  rex_test(encoders_test SOURCES encoders_test.cc LIBS core client_testing)
endif()
