orvanta_add_tests(LIBS orvanta_platform orvanta_platform_widgets)
# Pacing and audio timing are measured in real time: run these alone.
set_tests_properties(tst_capture_x11 tst_audio_pulse PROPERTIES RUN_SERIAL TRUE)
