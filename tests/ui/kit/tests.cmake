# The gallery test runs the gallery program under its own X server.
orvanta_add_tests(LIBS orvanta_ui_kit ENV "ORVANTA_GALLERY=$<TARGET_FILE:uikit-gallery>")
add_dependencies(tst_uikit_gallery uikit-gallery)
