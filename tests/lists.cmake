# The address list window and the list builders, driven as real windows against the
# private test server.
emailing_add_test(tst_form2 SOURCES tst_form2.cpp LIBS emailing_app)
emailing_add_test(tst_lists SOURCES tst_lists.cpp LIBS emailing_app)
# The lists' logic without windows: the hotel filter lines, the key on a list's addresses.
emailing_add_test(tst_lists_core SOURCES tst_lists_core.cpp LIBS lists_core)
# The lists' confirmations as the main window shows them, without windows.
emailing_add_test(tst_listconfirmation SOURCES tst_listconfirmation.cpp LIBS lists_core)
# The date field as the user types into it (no database).
emailing_add_test(tst_datepicker SOURCES tst_datepicker.cpp LIBS emailing_lists)
# The grid's model under Qt's model tester, on the private test server.
emailing_add_test(tst_models SOURCES tst_models.cpp LIBS emailing_lists)
# "Odhlášené adresy" from the main window on the private test server, and the list read
# back as the mailer reads it.
emailing_add_test(tst_unsubscribe SOURCES tst_unsubscribe.cpp LIBS emailing_app emailing_mailer)
# The imported lists replaced, emptied, and their import's report of doubled and invalid
# lines, from the address list window on the private test server.
emailing_add_test(tst_importupkeep SOURCES tst_importupkeep.cpp LIBS emailing_app)
