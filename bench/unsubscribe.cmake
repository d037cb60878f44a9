# The unsubscribe service's requests per second against a plain server of the same library
# (see bench_unsubscribe.cpp).
add_executable(bench_unsubscribe ${CMAKE_CURRENT_LIST_DIR}/bench_unsubscribe.cpp)
target_link_libraries(bench_unsubscribe PRIVATE unsubscribe_core emailing_testsupport_core)
