# The program's own words, dates and faces, run once under the C locale and once under
# en_US: whatever the system's locale, the program speaks Czech.
emailing_add_test(tst_look SOURCES tst_look.cpp LIBS emailing_lists)
set_tests_properties(tst_look PROPERTIES ENVIRONMENT
                     "QT_QPA_PLATFORM=offscreen;LC_ALL=C;LANG=C;LANGUAGE=")
add_test(NAME tst_look_en_US COMMAND tst_look)
set_tests_properties(tst_look_en_US PROPERTIES ENVIRONMENT
                     "QT_QPA_PLATFORM=offscreen;LC_ALL=en_US.UTF-8;LANG=en_US.UTF-8;LANGUAGE=en_US"
                     TIMEOUT 600)
