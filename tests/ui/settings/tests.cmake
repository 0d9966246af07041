# The settings window in process under its own X server, with a private D-Bus session and
# keyring; the hotkey test also grabs keys with a second X client and presses them with xdotool.
orvanta_add_tests(LIBS orvanta_ui_settings orvanta_platform_x11 orvanta_platform_session)
# tst_settings_view asserts bounds on the GUI heartbeat through a commit and a theme rebuild.
orvanta_timed_functions(tst_settings_view themeChangeRestylesInPlace threeTogglesMakeOneCommit)
# tst_settings_voice plays the preview into its own PulseAudio server, so it runs beside others.
# tst_settings_style asserts bounds on the GUI heartbeat through a refresh over 100 styles and one
# over a 30 MiB style profile.
orvanta_timed_functions(tst_settings_style aHugeProfileIsReadOffTheGuiThread
  refreshOverAHundredStylesKeepsTheGuiResponsive)
# tst_mcp_panel_setup asserts a bound on the GUI heartbeat while a 60 MiB client file is read and written.
orvanta_timed_functions(tst_mcp_panel_setup bigAndOddClientFilesLeaveThePageResponsive)
# tst_settings_voice_keyring asserts a bound on the GUI heartbeat while the keyring stays silent.
orvanta_timed_tests(tst_settings_voice_keyring)
