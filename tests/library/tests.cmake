# Every tst_*.cpp beside this file is one test (see orvanta_add_tests); one linked library per line.
orvanta_add_tests(LIBS
  orvanta_library)
