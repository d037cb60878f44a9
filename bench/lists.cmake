# List-build benchmark: the hotel show on 1,000,000 generated stays and the opening,
# showing and scrolling of a view of about 150,000 rows, each against the mariadb
# command-line client running the same statements on the same server in the same run.
add_executable(bench_lists ${CMAKE_CURRENT_LIST_DIR}/bench_lists.cpp)
target_include_directories(bench_lists PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_lists PRIVATE emailing_app emailing_testsupport Qt6::Test)
