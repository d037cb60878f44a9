# Compiler settings shared by the program's build and the fuzz build.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
# Each source of a class with Q_OBJECT ends with #include "moc_<name>.cpp", so that the
# unity build compiles the meta-object code in the same unit as the class instead of in
# one more unit per library that reads the Qt headers again (a tenth of the compiler's
# time for the two programs). A class without the line still works: automoc compiles it
# apart.
set(CMAKE_AUTOMOC ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
