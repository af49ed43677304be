# Run by ctest before the tests (a directory's TEST_INCLUDE_FILES): one ctest test per
# Google Test suite of a test executable, run in one process. Starting a sanitized test
# executable costs about as much as most of its tests, so one process per test spent
# more of a run starting processes than testing; a suite's tests were written together
# and share their fixture, so they run together.
#
#   qm_add_test_suites(BINARY <path> [ONE_AT_A_TIME] [EACH_TEST] [LOCKS <Suite>=<lock> ...]
#                      [COSTS <Suite>=<seconds> ...] [ALONE <Suite> ...])
#
# EACH_TEST registers every test on its own instead, in a process of its own. LOCKS
# gives a suite's tests a ctest RESOURCE_LOCK, for what can run once per machine.
# ONE_AT_A_TIME: the binary's suites take one lock of its name, so that no two of them run
# at once; they still run beside other binaries' tests, and start first: one after another
# they are the run's longest chain. COSTS names suites that take minutes, so that ctest
# starts them early rather than leaving them for the end of a run on a small machine.
# ALONE names suites that run with nothing beside them (ctest's RUN_SERIAL).
function(qm_add_test_suites)
  cmake_parse_arguments(ARG "ONE_AT_A_TIME;EACH_TEST" "BINARY" "LOCKS;COSTS;ALONE" ${ARGN})
  get_filename_component(binary_name ${ARG_BINARY} NAME)
  if(NOT EXISTS ${ARG_BINARY})
    add_test(${binary_name}_NOT_BUILT ${binary_name}_NOT_BUILT)
    return()
  endif()
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND ${ARG_BINARY} --gtest_list_tests OUTPUT_VARIABLE listing ERROR_QUIET RESULT_VARIABLE result
                  TIMEOUT 60)
  if(NOT result EQUAL 0)
    add_test(${binary_name}_NOT_LISTED ${ARG_BINARY} --gtest_list_tests)
    return()
  endif()
  # Suites start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = …");
  # their tests are indented.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900)
  set(binary_locks "")
  if(ARG_ONE_AT_A_TIME)
    set(binary_locks ${binary_name})
    list(APPEND properties COST 1000)
  endif()
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite ${CMAKE_MATCH_1})
      set(suite_properties ${properties})
      foreach(cost IN LISTS ARG_COSTS)
        if(cost MATCHES "^${suite}=(.+)$")
          list(APPEND suite_properties COST ${CMAKE_MATCH_1})
        endif()
      endforeach()
      foreach(alone IN LISTS ARG_ALONE)
        if(alone STREQUAL suite)
          list(APPEND suite_properties RUN_SERIAL TRUE)
        endif()
      endforeach()
      set(suite_locks ${binary_locks})
      foreach(lock IN LISTS ARG_LOCKS)
        if(lock MATCHES "^${suite}=(.+)$")
          list(APPEND suite_locks ${CMAKE_MATCH_1})
        endif()
      endforeach()
      if(NOT ARG_EACH_TEST)
        add_test(${suite} ${ARG_BINARY} "--gtest_filter=${suite}.*")
        set_tests_properties(${suite} PROPERTIES ${suite_properties})
        if(suite_locks)
          set_tests_properties(${suite} PROPERTIES RESOURCE_LOCK "${suite_locks}")
        endif()
      endif()
    elseif(ARG_EACH_TEST AND line MATCHES "^  ([^ ]+)")
      set(test ${suite}.${CMAKE_MATCH_1})
      add_test(${test} ${ARG_BINARY} "--gtest_filter=${test}")
      set_tests_properties(${test} PROPERTIES ${suite_properties})
      if(suite_locks)
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${suite_locks}")
      endif()
    endif()
  endforeach()
endfunction()
