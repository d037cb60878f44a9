# The unsubscribe service emailing-odhlaseni: run as a program on loopback against the
# private database (reached through a forwarder the test can cut).
add_library(emailing_testsupport_proxy_core STATIC support/tcpproxy.cpp)
target_include_directories(emailing_testsupport_proxy_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
emailing_add_test(tst_unsubscribe_service SOURCES tst_unsubscribe_service.cpp
                  LIBS unsubscribe_token_core emailing_testsupport_proxy_core Qt6::Network)
add_dependencies(tst_unsubscribe_service emailing-odhlaseni)
target_compile_definitions(tst_unsubscribe_service PRIVATE
  EMAILING_UNSUBSCRIBE_EXE="$<TARGET_FILE:emailing-odhlaseni>")
