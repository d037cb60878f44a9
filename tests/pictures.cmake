# Not a test: makes the README's pictures from the program on the demo (./run --pictures).
add_executable(readme_pictures ${CMAKE_CURRENT_SOURCE_DIR}/pictures.cpp)
set_target_properties(readme_pictures PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(readme_pictures PRIVATE emailing_testsupport emailing_app Qt6::Test)
