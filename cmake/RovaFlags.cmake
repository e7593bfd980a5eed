# Compiler settings shared by every target of the project.
#
# Exactness: results are compared bit for bit, so the compiler must not
# contract a*b+c into a fused multiply-add or reassociate anything.
# -ffp-contract=off is set for every language; -ffast-math and
# -march=native are never used in the default build.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_C_EXTENSIONS ON)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

add_compile_options(-ffp-contract=off -Wall -Wextra -Wshadow -Wconversion)
# clang's -Wconversion also warns about every change of signedness, which
# GCC leaves to -Wsign-conversion for C++: the same set of warnings on both.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-sign-conversion>)
  # Debian's valgrind 3.19 cannot read the DWARF 5 that clang 14 writes.
  add_compile_options(-gdwarf-4)
endif()
if(ROVA_WERROR)
  add_compile_options(-Werror)
endif()

if(ROVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
