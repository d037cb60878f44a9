# The main window.
emailing_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp LIBS emailing_app)
# The main window test starts a database server of its own with scripts/dbctl.sh.
target_compile_definitions(tst_mainwindow PRIVATE EMAILING_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# A second copy of the program over the same database, as far as it holds the recipient
# tables (another computer at reception).
add_executable(otherprogram ${CMAKE_CURRENT_SOURCE_DIR}/otherprogram/otherprogram.cpp)
set_target_properties(otherprogram PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(otherprogram PRIVATE lists_core)
add_dependencies(tst_mainwindow otherprogram)
target_compile_definitions(tst_mainwindow PRIVATE OTHERPROGRAM_PATH="$<TARGET_FILE:otherprogram>")

# The window program on the Galera cluster of the group "cluster" (scripts/galera.sh): the
# address lists' claim across the nodes, and what the program says at its start.
emailing_add_test(tst_clusterwindow SOURCES tst_clusterwindow.cpp LIBS emailing_app)
add_dependencies(tst_clusterwindow otherprogram)
target_compile_definitions(tst_clusterwindow PRIVATE OTHERPROGRAM_PATH="$<TARGET_FILE:otherprogram>")
set_tests_properties(tst_clusterwindow PROPERTIES LABELS cluster)
