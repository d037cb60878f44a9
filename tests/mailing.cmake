# Mailing: the mailer's settings file, the campaign label dialog, the mailing dialog
# and the whole road of a campaign.

# Stands in for the mailer: records its runs and, when asked, the sent log.
add_executable(fakemailer ${CMAKE_CURRENT_SOURCE_DIR}/fakemailer/fakemailer.cpp)
set_target_properties(fakemailer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(fakemailer PRIVATE emailing_core)

emailing_add_test(tst_mailingsettings SOURCES tst_mailingsettings.cpp LIBS mailing_core lists_core)
emailing_add_test(tst_form3 SOURCES tst_form3.cpp LIBS emailing_app)
emailing_add_test(tst_form12 SOURCES tst_form12.cpp LIBS emailing_app)
add_dependencies(tst_form12 fakemailer)
target_compile_definitions(tst_form12 PRIVATE FAKEMAILER_PATH="$<TARGET_FILE:fakemailer>")

if(TARGET emailing)
  emailing_add_test(tst_e2e_campaign SOURCES tst_e2e_campaign.cpp LIBS emailing_app)
  add_dependencies(tst_e2e_campaign emailing)
  target_compile_definitions(tst_e2e_campaign PRIVATE MAILER_PATH="$<TARGET_FILE:emailing>"
    EMAILING_DEMO_PICTURE="${CMAKE_SOURCE_DIR}/demo/pozvanka.jpg")
endif()

# The send sequence without any widget.
emailing_add_test(tst_sendsequence SOURCES tst_sendsequence.cpp LIBS mailing_core)

# How a campaign went: the sent log's figures, the chart's stretches, the CSV.
emailing_add_test(tst_campaignoverview SOURCES tst_campaignoverview.cpp LIBS mailing_core
  emailing_mailer)
emailing_add_test(tst_campaignoverviewwindow SOURCES tst_campaignoverviewwindow.cpp LIBS
  emailing_app emailing_mailer)

# The preview: the real mailer's message for one row, read back.
if(TARGET emailing)
  emailing_add_test(tst_preview SOURCES tst_preview.cpp LIBS emailing_mailing)
  add_dependencies(tst_preview emailing)
  target_compile_definitions(tst_preview PRIVATE MAILER_PATH="$<TARGET_FILE:emailing>"
    EMAILING_DEMO_PICTURE="${CMAKE_SOURCE_DIR}/demo/pozvanka.jpg")
endif()

# The editor's document and the templates, without windows.
emailing_add_test(tst_templatedocument SOURCES tst_templatedocument.cpp LIBS mailing_templates)

# The editor and the preview as windows, with the real mailer and an SMTP server.
if(TARGET emailing)
  emailing_add_test(tst_templateeditor SOURCES tst_templateeditor.cpp LIBS emailing_app)
  add_dependencies(tst_templateeditor emailing)
  target_compile_definitions(tst_templateeditor PRIVATE MAILER_PATH="$<TARGET_FILE:emailing>"
    EMAILING_DEMO_PICTURE="${CMAKE_SOURCE_DIR}/demo/pozvanka.jpg")
endif()
