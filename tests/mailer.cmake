# The mailer `emailing`: run as a program against SMTP servers on loopback and the
# private database.
emailing_add_test(tst_mailer SOURCES tst_mailer.cpp LIBS emailing_mailer mailing_core)
target_link_libraries(tst_mailer PRIVATE Qt6::Network)
add_dependencies(tst_mailer emailing emailing-odhlaseni)
target_compile_definitions(tst_mailer PRIVATE
  EMAILING_MAILER_EXE="$<TARGET_FILE:emailing>"
  EMAILING_UNSUBSCRIBE_EXE="$<TARGET_FILE:emailing-odhlaseni>"
  EMAILING_MAILER_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/mailer"
  EMAILING_GALERA_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/galera.sh")

# Its pure routines: addresses, header texts, the picture check, the log's escaping.
emailing_add_test(tst_mailer_units SOURCES tst_mailer_units.cpp LIBS emailing_mailer)

# The mailer on a three-node Galera cluster (scripts/galera.sh), and what it tells of the
# server it runs on; the group "cluster", for which ./test starts the cluster.
emailing_add_test(tst_cluster SOURCES tst_cluster.cpp LIBS emailing_mailer)
add_dependencies(tst_cluster emailing)
target_compile_definitions(tst_cluster PRIVATE EMAILING_MAILER_EXE="$<TARGET_FILE:emailing>"
  EMAILING_MAILER_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/mailer"
  EMAILING_GALERA_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/galera.sh")
set_tests_properties(tst_cluster PROPERTIES LABELS cluster)
# The mailer against a real relay (Postfix with STARTTLS, TLS and SASL through dovecot):
# each fault of the TLS or the login told as what it is, no password in clear.
emailing_add_test(tst_relay SOURCES tst_relay.cpp LIBS emailing_mailer)
add_dependencies(tst_relay emailing)
target_compile_definitions(tst_relay PRIVATE EMAILING_MAILER_EXE="$<TARGET_FILE:emailing>")
