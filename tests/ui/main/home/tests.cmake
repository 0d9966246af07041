# tst_page_shots runs the page-shots program under its own X server and writes build/shots.
orvanta_add_tests(LIBS orvanta_ui_main_home orvanta_ui_overlays
  ENV "ORVANTA_PAGE_SHOTS=$<TARGET_FILE:page-shots>;ORVANTA_SHOTS_DIR=${PROJECT_BINARY_DIR}/shots")
add_dependencies(${ORVANTA_TESTS_TARGET} page-shots)
# tst_ailive_view asserts a bound on the GUI heartbeat.
orvanta_timed_tests(tst_ailive_view)
# page-shots draws every page and window in both themes, which takes minutes on a busy machine.
set_tests_properties(tst_page_shots PROPERTIES TIMEOUT 600)
# tst_page_legibility reads the pictures tst_page_shots wrote, in the same run: page-shots draws
# every state once.
set_tests_properties(tst_page_shots PROPERTIES FIXTURES_SETUP pageShots)
set_tests_properties(tst_page_legibility PROPERTIES FIXTURES_REQUIRED pageShots)
