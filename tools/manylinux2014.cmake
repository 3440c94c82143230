# CMake toolchain of the wheel (make wheel): every object, and the link, go
# through tools/zig-c++, which compiles for glibc 2.17 and links zig's C++
# runtime statically. The project's flags are the same as with the system
# compiler (CMakeLists.txt); ar and ranlib stay the system's, which read any
# ELF object. Not a cross build: the interpreter and pybind11 found are the
# build environment's own.
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
