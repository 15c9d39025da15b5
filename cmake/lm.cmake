# lm_library(<name> [DEPS lib ...] [SOURCES_EXCLUDE regex])
# A static library from every .cpp below the calling directory, except
# main.cpp. Static libraries may depend on each other in cycles (memory and
# runtime do); CMake repeats them on the link line as needed.
function(lm_library name)
  cmake_parse_arguments(L "" "EXCLUDE" "DEPS;EXTRA" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  if(NOT srcs AND NOT L_EXTRA)
    # A folder whose code has not landed yet still yields a linkable library.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs} ${L_EXTRA})
  target_link_libraries(${name} PUBLIC ${L_DEPS} Threads::Threads)
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 8)
  set_property(GLOBAL APPEND PROPERTY LM_LIBS ${name})
endfunction()

# lm_test(<name> LABEL <folder> SOURCES f.cpp ... LIBS lib ...)
# A GoogleTest executable registered with CTest under the folder's label. Its
# main (tests/support) gives the test thread a thread control block.
function(lm_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lm_test_support GTest::gtest Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # A test's own figure is what it needs on a quiet machine; a sanitizer
  # build on a loaded one (tests in parallel, each starting servers) has
  # run three times slower, so the limit is three times the figure, at most
  # 40 minutes: a hang still ends.
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  if(T_TIMEOUT GREATER 2400)
    set(T_TIMEOUT 2400)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "LM_BIN_DIR=${LM_BIN_DIR};LM_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# lm_bench(<name> SOURCES f.cpp ... LIBS lib ...)
# A benchmark executable (plain main, prints its figures); never run by CTest.
function(lm_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${B_LIBS} -Wl,--end-group
                        lm_bench_support Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
