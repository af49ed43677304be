# One library per src/ folder. Sources are picked up by glob so that a
# new class file pair needs no build edit; dependencies are named explicitly.
set(QM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)

# Files of one target share most of their headers and templates: compiling them in
# batches saves most of a cold build's time. Test files are small beside what they
# include, so they go in larger batches; a debug build's batches are twice as large again
# (optimising a batch of 32 test files already takes 2 GB).
function(qm_compile_in_batches target sources)
  set(batch 16)
  if(target MATCHES "^test")
    set(batch 32)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    math(EXPR batch "${batch} * 2")
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # GCC types the frame of a coroutine with linkage as a class with linkage, so a lambda or
  # file-local type held in it warns once its source is a batch's included file rather than
  # the main file. Within one batch that is no hazard; headers are still checked alone
  # (scripts/check-tree), with the warning on.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  # Xlib's macros (None, Status, Bool…) break whatever Qt header follows them in a batch, and
  # Avahi's error header has the include guard of PulseAudio's, so one hides the other.
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$")
      file(STRINGS ${source} alone REGEX "#include <(X11/|avahi-common/error\\.h>)")
      if(alone)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# LOADED: a shared library in lib/quillmere that the program loads while it runs. In a build
# of static libraries it takes its dependencies' classes from the program that loads it (its
# own copies would be other classes), so it only compiles against them.
function(qm_library name)
  cmake_parse_arguments(ARG "LOADED" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # The program's entry and the loader's audit module are built on their own.
  list(FILTER sources EXCLUDE REGEX "/(main|LoaderAudit)\\.cpp$")
  if(NOT sources)
    # A folder whose classes are still to come still links.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/Empty.cpp)
    file(WRITE ${empty} "")
    set(sources ${empty})
  endif()
  set(type ${QM_LIBRARY_TYPE})
  if(ARG_LOADED)
    set(type SHARED)
  endif()
  add_library(qm${name} ${type} ${sources})
  # Nothing reads a shared library's export macro, and a per-library one would keep the
  # libraries from sharing one precompiled header.
  set_target_properties(qm${name} PROPERTIES DEFINE_SYMBOL "")
  qm_compile_in_batches(qm${name} "${sources}")
  target_include_directories(qm${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARG_LOADED)
    set_target_properties(qm${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src/lib/quillmere)
    install(TARGETS qm${name} LIBRARY DESTINATION lib/quillmere)
  endif()
  if(ARG_LOADED AND NOT QM_SHARED_LIBRARIES)
    foreach(dependency ${ARG_DEPENDS})
      if(dependency MATCHES "^qm")
        target_include_directories(qm${name} PUBLIC $<TARGET_PROPERTY:${dependency},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(qm${name} PUBLIC $<TARGET_PROPERTY:${dependency},INTERFACE_COMPILE_DEFINITIONS>)
        target_link_libraries(qm${name} INTERFACE ${dependency})
      else()
        target_link_libraries(qm${name} PUBLIC ${dependency})
      endif()
    endforeach()
  else()
    target_link_libraries(qm${name} PUBLIC ${ARG_DEPENDS})
  endif()
  target_compile_options(qm${name} PRIVATE ${QM_WARNINGS})
  target_compile_definitions(qm${name} PUBLIC QT_NO_KEYWORDS)
  # One precompiled header, built with the first library, serves every library with enough
  # translation units to use it.
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(name STREQUAL "Foundation")
    target_precompile_headers(qm${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/Foundation/Precompiled.h)
  elseif(count GREATER 3)
    target_precompile_headers(qm${name} REUSE_FROM qmFoundation)
  endif()
endfunction()

# One test executable per folder; ctest finds its suites when the tests run.
function(qm_test_suite name)
  cmake_parse_arguments(ARG "EACH_TEST" "AT_A_TIME" "DEPENDS;RESOURCE_LOCKS;COSTS;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(test${name} ${sources})
  target_link_libraries(test${name} PRIVATE ${ARG_DEPENDS} qmTestSupport GTest::gtest GTest::gmock)
  set(own_main ${sources})
  list(FILTER own_main INCLUDE REGEX "TestMain\\.cpp$")
  if(NOT own_main)
    target_link_libraries(test${name} PRIVATE qmTestMain)
  endif()
  target_compile_options(test${name} PRIVATE ${QM_WARNINGS})
  # The test support's precompiled header, built once for every suite.
  target_precompile_headers(test${name} REUSE_FROM qmTestSupport)
  # Test files share most of their headers and templates: compiling them in batches
  # saves most of a cold build's time.
  qm_compile_in_batches(test${name} "${sources}")
  target_compile_definitions(test${name} PRIVATE QM_TEST_PROGRAMS_DIR="${CMAKE_BINARY_DIR}/tests/bin")
  get_property(programs GLOBAL PROPERTY QM_TEST_PROGRAMS)
  if(programs)
    add_dependencies(test${name} ${programs})
  endif()
  if(name MATCHES "^App")
    # The App tests start the real application.
    target_compile_definitions(test${name} PRIVATE QM_APP_BINARY="$<TARGET_FILE:quillmere>")
    add_dependencies(test${name} quillmere)
  endif()
  # AT_A_TIME n: suites that each start a whole desktop and the real application run at
  # most n at once, beside the other binaries' tests (they wait for events, so a busy
  # machine only slows them).
  set(suite_options "")
  if(ARG_AT_A_TIME)
    set(suite_options AT_A_TIME ${ARG_AT_A_TIME})
  endif()
  # EACH_TEST: every test in a process of its own rather than each suite.
  if(ARG_EACH_TEST)
    list(APPEND suite_options EACH_TEST)
  endif()
  # RESOURCE_LOCKS Suite=lock ...: suites that use something one per machine.
  if(ARG_RESOURCE_LOCKS)
    list(APPEND suite_options LOCKS ${ARG_RESOURCE_LOCKS})
  endif()
  # COSTS Suite=seconds ...: suites that take minutes, started early.
  if(ARG_COSTS)
    list(APPEND suite_options COSTS ${ARG_COSTS})
  endif()
  # ALONE Suite ...: suites that run with nothing beside them.
  if(ARG_ALONE)
    list(APPEND suite_options ALONE ${ARG_ALONE})
  endif()
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/test${name}_suites.cmake)
  file(GENERATE OUTPUT ${suites} CONTENT
       "include(\"${PROJECT_SOURCE_DIR}/cmake/QuillmereTestSuites.cmake\")\nqm_add_test_suites(BINARY \"$<TARGET_FILE:test${name}>\" ${suite_options})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites})
endfunction()

# A helper program that tests start as a child process. It lands in
# ${CMAKE_BINARY_DIR}/tests/bin, which tests know as QM_TEST_PROGRAMS_DIR.
function(qm_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  # The programs share small headers under tests/Programs/Support.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${QM_WARNINGS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  set_property(GLOBAL APPEND PROPERTY QM_TEST_PROGRAMS ${name})
  # Most programs declare no class of their own for moc: they skip its step and its empty file.
  set(meta_objects "")
  foreach(source IN LISTS ARG_SOURCES)
    file(STRINGS ${source} declared REGEX "Q_(OBJECT|GADGET|NAMESPACE)")
    list(APPEND meta_objects ${declared})
  endforeach()
  if(NOT meta_objects)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  # A program built on Qt takes the programs' shared precompiled header; one of plain C++
  # or Xlib compiles faster without loading it.
  if(ARG_DEPENDS MATCHES "(^|;)(qm|Qt6::)")
    target_link_libraries(${name} PRIVATE qmProgramsPrecompiled)
    target_precompile_headers(${name} REUSE_FROM qmProgramsPrecompiled)
  endif()
endfunction()

# What every benchmark shares, made with the first that needs it: the precompiled header
# (compiled with the benchmarks' flags: -Wpedantic changes the predefined macros a header is
# checked against) and the support sources, each compiled once rather than once a benchmark.
function(qm_benchmark_shared target)
  if(TARGET ${target})
    return()
  endif()
  if(target STREQUAL "qmBenchPrecompiled")
    # Written once: a new date on every configure would compile it again.
    set(source ${CMAKE_BINARY_DIR}/bench/PrecompiledEmpty.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "")
    endif()
  else()
    string(REGEX REPLACE "^qmBench" "" stem ${target})
    set(source ${PROJECT_SOURCE_DIR}/bench/Support/${stem}.cpp)
  endif()
  add_library(${target} OBJECT ${source})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_compile_options(${target} PRIVATE ${QM_WARNINGS})
  if(target STREQUAL "qmBenchPrecompiled")
    target_link_libraries(${target} PUBLIC Qt6::Core)
    target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:QCoro6::Core,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/Foundation/Precompiled.h)
  elseif(target STREQUAL "qmBenchRenderer")
    target_link_libraries(${target} PUBLIC Qt6::Quick benchmark::benchmark)
  else()
    target_link_libraries(${target} PUBLIC Qt6::Core benchmark::benchmark)
  endif()
endfunction()

# A Google Benchmark executable under bench/. Every one runs offscreen unless QT_QPA_PLATFORM
# says otherwise, and the tests run each once (tests/Bench).
# CORE_APPLICATION_MAIN: the benchmark takes the shared main that makes a QCoreApplication.
# RENDERERS: it draws a Qt Quick window with the renderer QM_BENCH_BACKEND names (gl: OpenGL,
# anything else the software one; see bench/Support/Renderer.h), and its smoke run draws with each.
function(qm_benchmark name)
  cmake_parse_arguments(ARG "CORE_APPLICATION_MAIN;RENDERERS" "" "SOURCES;DEPENDS" ${ARGN})
  set(shared qmBenchOffscreenByDefault)
  if(ARG_CORE_APPLICATION_MAIN)
    list(APPEND shared qmBenchCoreApplicationMain)
  endif()
  if(ARG_RENDERERS)
    list(APPEND shared qmBenchRenderer)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  foreach(target IN LISTS shared)
    qm_benchmark_shared(${target})
  endforeach()
  target_link_libraries(${name} PRIVATE ${shared} ${ARG_DEPENDS} benchmark::benchmark)
  target_compile_options(${name} PRIVATE ${QM_WARNINGS})
  # A benchmark built on Qt takes the shared precompiled header; one of plain C++ compiles
  # faster without loading it.
  if(ARG_DEPENDS MATCHES "(^|;)(qm|Qt6::)")
    qm_benchmark_shared(qmBenchPrecompiled)
    target_link_libraries(${name} PRIVATE qmBenchPrecompiled)
    target_precompile_headers(${name} REUSE_FROM qmBenchPrecompiled)
  endif()
  # Most declare no class of their own for moc (nor do the headers beside their sources):
  # they skip its step and its empty file.
  set(meta_objects "")
  foreach(source IN LISTS ARG_SOURCES)
    string(REGEX REPLACE "\\.cpp$" ".h" header ${source})
    foreach(file IN ITEMS ${source} ${header})
      if(EXISTS ${file})
        file(STRINGS ${file} declared REGEX "Q_(OBJECT|GADGET|NAMESPACE)")
        list(APPEND meta_objects ${declared})
      endif()
    endforeach()
  endforeach()
  if(NOT meta_objects)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  set_property(GLOBAL APPEND PROPERTY QM_BENCHMARKS ${name})
  if(ARG_RENDERERS)
    set_property(GLOBAL APPEND PROPERTY QM_BENCHMARKS_WITH_RENDERERS ${name})
  endif()
endfunction()
