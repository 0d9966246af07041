orvanta_add_tests(LIBS orvanta_platform orvanta_platform_pulse)
# tst_audio_pulse measures audio timing in real time, but against its own PulseAudio server and
# with little work of its own: it holds its bounds with both cores busy, so it runs beside others.
