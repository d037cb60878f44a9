# Import of 100,000 address lines: ImportLines against LOAD DATA LOCAL INFILE.
add_executable(bench_import bench_import.cpp ${PROJECT_SOURCE_DIR}/lists/importlist.cpp)
target_include_directories(bench_import PRIVATE ${PROJECT_SOURCE_DIR}/lists)
target_link_libraries(bench_import PRIVATE emailing_common emailing_testsupport)
