# The update's badge, About card and tray entry in process under their own X server, on real
# update services against the loopback mock update server with a key made by minisign.
orvanta_add_tests(LIBS orvanta_update_ui orvanta_ui_settings orvanta_ui_overlays orvanta_update)
