# The address list window and the list builders, driven as real windows against the
# private test server.
emailing_add_test(tst_form2 SOURCES tst_form2.cpp LIBS emailing_app)
emailing_add_test(tst_lists SOURCES tst_lists.cpp LIBS emailing_app)
