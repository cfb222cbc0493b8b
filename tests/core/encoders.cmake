# Tests of the decimal conversion, the command-line parser, bulk text
# scanning and the encoders (against the client library with its fault hook).
rex_test(conversion_test SOURCES decimal_test.cc command_line_test.cc text_scan_test.cc
                         progress_test.cc
         LIBS core client)
rex_test(encoders_test SOURCES encoders_test.cc LIBS core client_testing)
