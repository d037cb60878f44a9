# Settings file and window settings storage.
emailing_add_test(tst_profile SOURCES tst_profile.cpp LIBS emailing_core)
emailing_add_test(tst_formstorage SOURCES tst_formstorage.cpp LIBS emailing_widgets)
