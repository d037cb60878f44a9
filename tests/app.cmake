# The main window.
emailing_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp LIBS emailing_app)
