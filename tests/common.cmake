# The shared routines, the failure report, the database connection and its trace.
emailing_add_test(tst_helpers SOURCES tst_helpers.cpp LIBS emailing_widgets)
emailing_add_test(tst_database SOURCES tst_database.cpp LIBS emailing_core)
# The common failures, brought about for real, and what their boxes say.
emailing_add_test(tst_failures SOURCES tst_failures.cpp LIBS emailing_widgets lists_core)
