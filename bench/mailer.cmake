# The mailer's speed against postfix's smtp-source (see bench_mailer.cpp).
add_executable(bench_mailer ${CMAKE_CURRENT_LIST_DIR}/bench_mailer.cpp)
add_dependencies(bench_mailer emailing)
target_link_libraries(bench_mailer PRIVATE emailing_mailer emailing_testsupport_core)
target_compile_definitions(bench_mailer PRIVATE EMAILING_MAILER_EXE="$<TARGET_FILE:emailing>")
