# The main window under a person's hands for a while, and at a large scale factor, on private X
# servers: in a folder of their own so that the sanitizer run builds its soak without the
# programs the main window's other tests start.
orvanta_add_tests(LIBS orvanta_ui_main)
