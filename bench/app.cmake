# Start-up: process start until the main window is shown, against a bare Qt window with
# one line of text.
add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE emailing_app)
