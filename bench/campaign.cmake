# Campaign benchmark on a resort with years of data: the label dialog, the counts and the
# deletion of the sent, the progress poll, the mailer's memory and resume, and the user
# interface during a campaign, each beside the SQL an engineer would write (see
# bench_campaign.cpp).
add_executable(bench_campaign ${CMAKE_CURRENT_LIST_DIR}/bench_campaign.cpp)
add_dependencies(bench_campaign emailing)
target_include_directories(bench_campaign PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_campaign PRIVATE emailing_app emailing_mailer emailing_testsupport
                      Qt6::Test)
target_compile_definitions(bench_campaign PRIVATE EMAILING_MAILER_EXE="$<TARGET_FILE:emailing>")
