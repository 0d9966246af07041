orvanta_add_tests(LIBS orvanta_platform orvanta_platform_pulse)
# Audio timing is measured in real time: run it alone.
set_tests_properties(tst_audio_pulse PROPERTIES RUN_SERIAL TRUE)
