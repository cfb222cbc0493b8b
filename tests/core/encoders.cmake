# Tests of the decimal conversion, the command-line parser and the encoders.
rex_test(conversion_test SOURCES decimal_test.cc command_line_test.cc LIBS core client)
