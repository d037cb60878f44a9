# Import of address-file lines into the imported lists' tables (private test server).
# The import is built in directly, so that the test needs only the common layer.
emailing_add_test(tst_import
  SOURCES tst_import.cpp ${PROJECT_SOURCE_DIR}/lists/importlist.cpp
  LIBS emailing_common)
target_include_directories(tst_import PRIVATE ${PROJECT_SOURCE_DIR}/lists)
