orvanta_add_tests(LIBS orvanta_fs)
