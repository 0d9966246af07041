# The gallery test runs the gallery program under its own X server.
orvanta_add_tests(LIBS orvanta_ui_kit ENV "ORVANTA_GALLERY=$<TARGET_FILE:uikit-gallery>")
add_dependencies(${ORVANTA_TESTS_TARGET} uikit-gallery)
# The gallery once more at device pixel ratio 2, with the same probes.
add_test(NAME tst_uikit_gallery_ratio2 COMMAND ${ORVANTA_TESTS_TARGET} tst_uikit_gallery)
set_tests_properties(tst_uikit_gallery_ratio2 PROPERTIES TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2;ORVANTA_GALLERY=$<TARGET_FILE:uikit-gallery>")
