# Import of 100,000 address lines: ImportLines against LOAD DATA LOCAL INFILE.
add_executable(bench_import bench_import.cpp)
target_link_libraries(bench_import PRIVATE lists_core emailing_testsupport_core)
