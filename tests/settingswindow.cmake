# The installation's settings: the passwords' store, the window "Nastavení" and TLS to
# the database.
emailing_add_test(tst_secrets SOURCES tst_secrets.cpp LIBS emailing_mailer)
# The store once more with a keyring: gnome-keyring in a private session bus.
add_test(NAME tst_secrets_keyring
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/keyring-test.sh $<TARGET_FILE:tst_secrets>)
set_tests_properties(tst_secrets_keyring PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

emailing_add_test(tst_settingswindow SOURCES tst_settingswindow.cpp LIBS emailing_app)
target_compile_definitions(tst_settingswindow PRIVATE EMAILING_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  EMAILING_MAILER_EXE="$<TARGET_FILE:emailing>")
# "Vyzkoušet" runs the mailer.
add_dependencies(tst_settingswindow emailing)
