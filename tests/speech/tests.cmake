orvanta_add_tests(LIBS orvanta_speech)
# These bound how long a call or a wait takes: a keyring that does not answer, a probe, a pacing
# at 1×, the interval between polls.
orvanta_timed_tests(tst_aliyunnlsprobe tst_cryptoservice tst_realtimefileprovider)
orvanta_timed_functions(tst_secret_cache goesAtOnceWhileACallHangs silentServiceFailsAtTheDeadline)
orvanta_timed_functions(tst_dashscopefiletrans fiveStepsInOrder)
# The GUI heartbeat while the start-up sweep removes stale folders of thousands of files.
orvanta_timed_functions(tst_audioextractor sweepGoesOffTheWindowThread)
