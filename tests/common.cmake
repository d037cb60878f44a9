# The shared routines, the failure report, the database connection and its trace.
emailing_add_test(tst_helpers SOURCES tst_helpers.cpp LIBS emailing_widgets)
emailing_add_test(tst_database SOURCES tst_database.cpp LIBS emailing_core)
