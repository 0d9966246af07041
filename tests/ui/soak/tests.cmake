# The main window's pages under a person's hands for a while, on a private X server: in their own
# folder so that the sanitizer run builds them without the programs the main window's other tests
# start.
orvanta_add_tests(LIBS orvanta_ui_main)
