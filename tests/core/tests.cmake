orvanta_add_tests(LIBS orvanta_core)
# tst_gui_heartbeat bounds the delay the GUI heartbeat reports while another thread takes its CPU.
orvanta_timed_tests(tst_gui_heartbeat)
