# Run by ctest before the tests (a directory's TEST_INCLUDE_FILES): one ctest test per
# Google Test suite of a test executable, run in one process. Starting a sanitized test
# executable costs about as much as most of its tests, so one process per test spent
# more of a run starting processes than testing; a suite's tests were written together
# and share their fixture, so they run together.
#
#   qm_add_test_suites(BINARY <path> [AT_A_TIME <n>] [EACH_TEST] [LOCKS <Suite>=<lock> ...]
#                      [COSTS <Suite>=<seconds> ...] [ALONE <Suite> ...])
#
# EACH_TEST registers every test on its own instead, in a process of its own. LOCKS
# gives a suite's tests a ctest RESOURCE_LOCK, for what can run once per machine.
# AT_A_TIME n: the binary's suites take one of n locks of its name, so that no more than n
# of them run at once (no more than the machine's cores); they still run beside other
# binaries' tests, and start first: one after another they are the run's longest chains.
# A desktop run spends most of its time waiting on its programs (a quarter of a core, on
# two cores busy with other tests), so two of them share a small machine well, where one
# chain of them took the whole of a run on two cores while the cores had time to spare.
# The longest (by COSTS, the rest counted alike) are dealt out first, each to the chain
# with the least time so far, so that the chains end together. COSTS names suites that
# take minutes, so that ctest starts them early rather than leaving them for the end of a
# run on a small machine.
# ALONE names suites that run with nothing beside them (ctest's RUN_SERIAL).

# The seconds COSTS gives a suite, or nothing.
function(qm_suite_cost out suite costs)
  set(${out} "" PARENT_SCOPE)
  foreach(cost IN LISTS costs)
    if(cost MATCHES "^${suite}=(.+)$")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Sets chain_of_<Suite> (1 to chains) in the caller for every suite of a listing.
function(qm_deal_suites_to_chains lines chains costs)
  set(entries "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      qm_suite_cost(cost ${CMAKE_MATCH_1} "${costs}")
      if(NOT cost)
        # A suite with no cost given takes about this long on a small machine.
        set(cost 15)
      endif()
      list(APPEND entries "${cost}|${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT entries COMPARE NATURAL ORDER DESCENDING)
  foreach(chain RANGE 1 ${chains})
    set(load_${chain} 0)
  endforeach()
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^([0-9]+)\\|(.+)$" ignored "${entry}")
    set(least 1)
    foreach(chain RANGE 1 ${chains})
      if(load_${chain} LESS load_${least})
        set(least ${chain})
      endif()
    endforeach()
    math(EXPR load_${least} "${load_${least}} + ${CMAKE_MATCH_1}")
    set(chain_of_${CMAKE_MATCH_2} ${least} PARENT_SCOPE)
  endforeach()
endfunction()

function(qm_add_test_suites)
  cmake_parse_arguments(ARG "EACH_TEST" "BINARY;AT_A_TIME" "LOCKS;COSTS;ALONE" ${ARGN})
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
  # Labelled with their executable, so that a run can pick a library's suites (ctest -L).
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900 LABELS ${binary_name})
  if(ARG_AT_A_TIME)
    # The cores this run may use (nproc heeds the process's affinity).
    execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(chains ${ARG_AT_A_TIME})
    if(NOT cores MATCHES "^[0-9]+$")
      set(chains 1)
    elseif(cores LESS chains)
      set(chains ${cores})
    endif()
    qm_deal_suites_to_chains("${lines}" ${chains} "${ARG_COSTS}")
  endif()
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite ${CMAKE_MATCH_1})
      set(suite_properties ${properties})
      qm_suite_cost(cost ${suite} "${ARG_COSTS}")
      set(binary_locks "")
      if(ARG_AT_A_TIME)
        set(binary_locks ${binary_name}/${chain_of_${suite}})
        if(NOT cost)
          set(cost 0)
        endif()
        math(EXPR cost "1000 + ${cost}")
      endif()
      if(cost)
        list(APPEND suite_properties COST ${cost})
      endif()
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
      # With EACH_TEST, COSTS may name a test of a suite as well.
      qm_suite_cost(test_cost ${test} "${ARG_COSTS}")
      if(test_cost)
        set_tests_properties(${test} PROPERTIES COST ${test_cost})
      endif()
      if(suite_locks)
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${suite_locks}")
      endif()
    endif()
  endforeach()
endfunction()
