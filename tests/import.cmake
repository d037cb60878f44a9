# Import of address-file lines into the imported lists' tables (private test server),
# through the lists' core library alone.
emailing_add_test(tst_import SOURCES tst_import.cpp LIBS lists_core)
