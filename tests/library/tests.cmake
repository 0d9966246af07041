# The catalog test counts the statements of a listing through SQLite's own trace hook.
find_package(SQLite3 REQUIRED)
orvanta_add_tests(LIBS orvanta_library SQLite::SQLite3)
# tst_insight_rules bounds how long splitting a huge span into chapters takes.
orvanta_timed_tests(tst_insight_rules)
