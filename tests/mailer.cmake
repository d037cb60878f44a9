# The mailer `emailing`: run as a program against SMTP servers on loopback and the
# private database.
emailing_add_test(tst_mailer SOURCES tst_mailer.cpp LIBS emailing_mailer mailing_core)
target_link_libraries(tst_mailer PRIVATE Qt6::Network)
add_dependencies(tst_mailer emailing emailing-odhlaseni)
target_compile_definitions(tst_mailer PRIVATE
  EMAILING_MAILER_EXE="$<TARGET_FILE:emailing>"
  EMAILING_UNSUBSCRIBE_EXE="$<TARGET_FILE:emailing-odhlaseni>"
  EMAILING_MAILER_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/mailer")

# Its pure routines: addresses, header texts, the picture check, the log's escaping.
emailing_add_test(tst_mailer_units SOURCES tst_mailer_units.cpp LIBS emailing_mailer)
