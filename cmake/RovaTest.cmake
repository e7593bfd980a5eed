# rova_add_test(NAME name
#               [SOURCES src...]       GoogleTest sources: builds an executable
#               [LIBS lib...]          linked into that executable
#               [COMMAND cmd args...]  or: run this command as the test
#               [LABELS label...]      e.g. "slow"
#               [ENVIRONMENT VAR=val...]
#               [TIMEOUT seconds])
#
# The one way a test enters CTest. A GoogleTest executable is registered
# as a single CTest test (its own filter and output stay intact); a
# COMMAND test runs as given. Every test gets the label of its top-level
# folder.
include_guard(GLOBAL)

if(ROVA_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
endif()

function(rova_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ROVA_TESTS)
    return()
  endif()
  if(T_SOURCES)
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  endif()
  # The label is the top-level folder the test lives under (arrays, analysis, ...).
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${rel}")
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${folder};${T_LABELS}")
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# rova_add_golden(DIR dir [SET name] [LABELS label...])
#
# The tests are named SET.case, SET being the name of dir by default.
# Every subfolder of dir is one golden case, run by scripts/golden.sh:
#   cmd     a line of shell run in a scratch copy of the case folder, with
#           $BIN set to the folder of the built programs (required)
#   stdin   bytes fed to standard input (else /dev/null)
#   stdout  expected standard output, byte for byte (else empty)
#   stderr  expected standard error, byte for byte (else empty)
#   status  expected exit status (else 0)
# Other files in the folder (data files named by cmd) come along.
function(rova_add_golden)
  cmake_parse_arguments(G "" "DIR;SET" "LABELS" ${ARGN})
  file(GLOB cases LIST_DIRECTORIES true ${G_DIR}/*)
  foreach(case ${cases})
    if(IS_DIRECTORY ${case} AND EXISTS ${case}/cmd)
      get_filename_component(name ${case} NAME)
      if(G_SET)
        set(set ${G_SET})
      else()
        get_filename_component(set ${G_DIR} NAME)
      endif()
      rova_add_test(NAME ${set}.${name}
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/golden.sh ${PROJECT_BINARY_DIR}/bin ${case}
        LABELS golden ${G_LABELS})
    endif()
  endforeach()
endfunction()
