# "Přehled kampaně" on a sent log of 1,150,000 rows (see bench_overview.cpp).
add_executable(bench_overview ${CMAKE_CURRENT_LIST_DIR}/bench_overview.cpp)
target_link_libraries(bench_overview PRIVATE mailing_core emailing_mailer emailing_testsupport_core)
