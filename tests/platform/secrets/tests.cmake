orvanta_add_tests(LIBS orvanta_platform_secrets orvanta_platform_session)
# tst_dpapi bounds how soon every call fails without a D-Bus session.
orvanta_timed_tests(tst_dpapi)
