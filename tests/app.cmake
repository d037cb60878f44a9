# The main window.
emailing_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp LIBS emailing_app)
# The main window test starts a database server of its own with scripts/dbctl.sh.
target_compile_definitions(tst_mainwindow PRIVATE EMAILING_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
