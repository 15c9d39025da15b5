# lm_library(<name> [DEPS lib ...] [SOURCES_EXCLUDE regex])
# A static library from every .cpp below the calling directory, except
# main.cpp. Static libraries may depend on each other in cycles (memory and
# runtime do); CMake repeats them on the link line as needed.
#
# LM_UNITY (off by default) makes a folder's library a unity build. It does
# not hold for the tests today: a test links only the archive members it
# needs, and several tests rely on that (a weak double that wins only while
# the member with the real routine stays out, a weak seam that must stay
# unbound); a unity batch pulled in for one routine brings its neighbours,
# and those tests then run other code (storage_table_row_test,
# transaction_redo_test, transaction_crash_test, transaction_recovery_test
# failed so). With it on, each source goes to a batch chosen by a hash of its
# file name (about LM_UNITY_BATCH sources a batch, the number of batches a
# power of two), so that a new file joins one batch and moves no other file.
# The files in LM_UNITY_ALONE compile by themselves: each defines a
# file-local name that a file of its batch defines too, or (the folders
# ending with "/" and the files after them) holds a routine that a test
# replaces with a double of its own.
set(LM_UNITY_ALONE
  session/fields/
  catalog/sys_tab_defs.cpp
  catalog/sys_view_defs.cpp
  catalog/cache_obj.cpp
  catalog/depend.cpp
  catalog/domain.cpp
  catalog/index.cpp
  catalog/registry.cpp
  catalog/sequence_ddl.cpp
  catalog/setup_text.cpp
  catalog/sys_tables.cpp
  catalog/table_drop.cpp
  runtime/log.cpp
  sources/crypto/aes_kdf.cpp
  sources/crypto/providers.cpp
  sql/ddl_seq.cpp
  sql/dispatch.cpp
  sql/lexer.cpp
  sql/node_copy.cpp
  sql/plan_index.cpp
  sql/plan_search.cpp
  storage/heap_redo.cpp
  storage/ov_store.cpp
  storage/space_open.cpp
  transaction/lock.cpp
  types/binary/bool_type.cpp
  types/binary/lob_type.cpp
  types/datetime/dt_common.cpp
  types/datetime/timezone.cpp
  types/numeric/numeric_ops.cpp
  types/numeric/numeric_type.cpp
  types/string/str_pad.cpp
  types/string/str_pos.cpp
  )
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
  if(LM_UNITY)
    list(LENGTH srcs n)
    set(batches 1)
    while(TRUE)
      math(EXPR cap "${batches} * ${LM_UNITY_BATCH}")
      if(NOT cap LESS n)
        break()
      endif()
      math(EXPR batches "${batches} * 2")
    endwhile()
    foreach(f ${srcs})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
      get_filename_component(reldir ${rel} DIRECTORY)
      if(rel IN_LIST LM_UNITY_ALONE OR "${reldir}/" IN_LIST LM_UNITY_ALONE)
        continue()
      endif()
      get_filename_component(base ${f} NAME)
      string(MD5 h "${base}")
      string(SUBSTRING ${h} 0 6 h)
      math(EXPR b "0x${h} % ${batches}")
      set_source_files_properties(${f} PROPERTIES UNITY_GROUP "b${b}")
    endforeach()
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
  set_property(GLOBAL APPEND PROPERTY LM_LIBS ${name})
endfunction()

# lm_test(<name> LABEL <folder> [TIMEOUT s] [ALONE] SOURCES f.cpp ... LIBS lib ...)
# A GoogleTest program registered with CTest as <name> under the folder's
# label. Its main (tests/support) gives the test thread a thread control
# block.
#
# Linking is the dearest step of a sanitizer build, so the tests of one
# folder share executables: <name> is a target on which target_link_options,
# target_link_libraries, add_dependencies and target_compile_definitions
# work as on an executable; at the end of the folder's CMakeLists.txt
# lm_test_groups() reads them, compiles the test's sources in <name>_o and
# links the tests that may live together into one executable,
# <dir>_tests[_<n>] in the folder's build directory ("ninja <name>" builds
# the executable of <name>). CTest runs <name> as that executable with a
# --gtest_filter on the suites of <name>'s sources (read from their
# TEST/TEST_F/TEST_P lines at configure time); build/<kind>/<dir>/TESTS.txt
# lists every test with its executable and filter.
#
# Tests share an executable only when nothing of one can change another:
#  - the same own link options, compile definitions and options, the same
#    object libraries and whole-archive items on the link line (doubles such
#    as lm_storage_test_support), and the same helper sources (the files
#    without tests, e.g. cata_fixture.cpp, compiled once for the group);
#  - no test file defines anything with external linkage (a double of a
#    library routine, a global helper) or registers a global environment:
#    such a test keeps an executable of its own, as does one marked ALONE;
#  - no suite name in two of them.
# The libraries of a group are the union of its tests' libraries (a static
# archive adds only what someone references). Before each shared link,
# cmake/lm_test_check.py reads the tests' objects and stops the build if a
# test file defines an external symbol after all, naming the test.
# LM_GROUP_TESTS=OFF gives every test its own executable again.
option(LM_GROUP_TESTS "link the tests of a folder into shared executables" ON)
# LM_TEST_UNITY compiles the test files of each shared executable in batches
# of at most LM_TEST_UNITY_FILES files and LM_TEST_UNITY_LINES lines, one
# unit each (cmake/lm_test_unity.py): cold on one core, the test sources
# took 825 s of CPU in 310 units against 974 s in 476 files, 15% less and
# about a tenth of a two-core build.
option(LM_TEST_UNITY "compile the test files of a shared executable in batches" ON)
set(LM_TEST_UNITY_FILES 8 CACHE STRING "test files per batch at most")
set(LM_TEST_UNITY_LINES 4000 CACHE STRING "lines of test files per batch at most")
function(lm_test name)
  cmake_parse_arguments(T "ALONE;SOLE" "LABEL;TIMEOUT;NODES" "SOURCES;LIBS" ${ARGN})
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
  set(env "LM_BIN_DIR=${LM_BIN_DIR};LM_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(NOT LM_GROUP_TESTS)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} lm_test_support GTest::gtest Threads::Threads)
    lm_test_pch(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    if(T_SOLE)
      lm_test_nodes(${name} "${T_NODES}" SOLE)
    else()
      lm_test_nodes(${name} "${T_NODES}")
    endif()
    lm_test_cost(${name})
    return()
  endif()
  set(srcs "")
  foreach(s ${T_SOURCES})
    get_filename_component(a ${s} ABSOLUTE)
    list(APPEND srcs ${a})
  endforeach()
  add_library(${name} OBJECT ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lm_test_support GTest::gtest Threads::Threads)
  set_target_properties(${name} PROPERTIES LM_TEST_LABEL "${T_LABEL}" LM_TEST_TIMEOUT ${T_TIMEOUT}
                        LM_TEST_ALONE "${T_ALONE}" LM_TEST_ENV "${env}" LM_TEST_NODES "${T_NODES}"
                        LM_TEST_SOLE "${T_SOLE}")
  get_property(listed DIRECTORY PROPERTY LM_DIR_TESTS)
  if(NOT listed)
    cmake_language(DEFER CALL lm_test_groups)
  endif()
  set_property(DIRECTORY APPEND PROPERTY LM_DIR_TESTS ${name})
endfunction()

# A test that starts a cluster of NODES servers counts as that many
# processors for ctest -j. The clusters run in LM_CLUSTER_LANES lanes: each
# such test takes one slot of the resource cluster_lanes (a resource file of
# LM_CLUSTER_LANES slots written here, which ctest reads from the build),
# so that at most that many clusters run at once, and a test marked SOLE
# takes every slot. ctest hands a free slot to the longest test waiting
# (COST, tests/test_costs.txt): the lanes fill as the tests end, so a test
# that takes longer than its figure does not hold the others back in a lane
# fixed for it at configure time (the fixed lanes of a two-core run ended
# hundreds of seconds apart). Most of a cluster test's time is the sleeps and
# deadlines of node deaths and starts,
# which a second cluster beside it fills. The lanes' own sleeps and
# deadlines stretch on a loaded machine: a test whose checks a cluster beside it has broken is
# marked SOLE (lm_test(... SOLE)).
set(LM_CLUSTER_LANES 2 CACHE STRING "clusters the multi-node tests may run at once")
if(LM_CLUSTER_LANES LESS 1)
  set(LM_CLUSTER_LANES 1)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/cluster_lanes.json
     "{\"version\": {\"major\": 1, \"minor\": 0}, "
     "\"local\": [{\"cluster_lanes\": [{\"id\": \"lanes\", \"slots\": ${LM_CLUSTER_LANES}}]}]}\n")
set(CTEST_RESOURCE_SPEC_FILE ${CMAKE_BINARY_DIR}/cluster_lanes.json)
# On a small machine (scripts/test sets it to 1 below four cores) a cluster
# test counts as at most LM_CLUSTER_PROCS processors (0: one per node), so
# that ctest -j 6 runs the two lanes' clusters side by side with four other
# tests instead of two clusters alone: the clusters, one after
# another, were most of a two-core run's time, their nodes waiting on
# deaths, starts and the disk (two clusters alone kept two cores 65% busy).
set(LM_CLUSTER_PROCS 0 CACHE STRING "processors a multi-node test counts for at most (0: its nodes)")
function(lm_test_nodes t nodes)
  if(NOT nodes)
    return()
  endif()
  cmake_parse_arguments(N "SOLE" "" "" ${ARGN})
  set(slots 1)
  if(N_SOLE)
    set(slots ${LM_CLUSTER_LANES})
  endif()
  set(procs ${nodes})
  if(LM_CLUSTER_PROCS GREATER 0 AND procs GREATER LM_CLUSTER_PROCS)
    set(procs ${LM_CLUSTER_PROCS})
  endif()
  set_tests_properties(${t} PROPERTIES PROCESSORS ${procs} RESOURCE_GROUPS "cluster_lanes:${slots}")
endfunction()

# The seconds each test took in a full run on two cores (tests/test_costs.txt,
# "<name> <seconds>" a line) become its CTest COST: ctest -j starts the
# longest tests first, so that no long test begins near the end of the run
# and leaves the other cores idle. ctest does so from the figures of its own
# last run, which a fresh build tree does not have. A stale figure changes
# only the order; a test not listed starts after the listed ones.
# The figure of test t (0 when it has none) in out.
function(lm_test_cost_of t out)
  get_property(loaded GLOBAL PROPERTY LM_COSTS_LOADED)
  if(NOT loaded)
    set_property(GLOBAL PROPERTY LM_COSTS_LOADED TRUE)
    set(f ${CMAKE_SOURCE_DIR}/tests/test_costs.txt)
    if(EXISTS ${f})
      set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
      file(STRINGS ${f} lines REGEX "^[A-Za-z0-9_]+ [0-9.]+$")
      foreach(l ${lines})
        string(REPLACE " " ";" kv "${l}")
        list(GET kv 0 k)
        list(GET kv 1 v)
        set_property(GLOBAL PROPERTY LM_COST_${k} ${v})
      endforeach()
    endif()
  endif()
  get_property(c GLOBAL PROPERTY LM_COST_${t})
  if(NOT c)
    set(c 0)
  endif()
  set(${out} ${c} PARENT_SCOPE)
endfunction()

function(lm_test_cost t)
  lm_test_cost_of(${t} c)
  if(c)
    set_tests_properties(${t} PROPERTIES COST ${c})
  endif()
endfunction()

# lm_test_variant(<ctest name> TEST <test> [ARGS arg ...] [ENVIRONMENT v=x ...])
# Another CTest entry running <test>'s executable with other arguments or
# environment (the arguments replace the suite filter), under its label.
function(lm_test_variant vname)
  cmake_parse_arguments(V "" "TEST" "ARGS;ENVIRONMENT" ${ARGN})
  if(NOT LM_GROUP_TESTS)
    add_test(NAME ${vname} COMMAND ${V_TEST} ${V_ARGS})
    get_test_property(${V_TEST} LABELS label)
    get_test_property(${V_TEST} TIMEOUT timeout)
    set_tests_properties(${vname} PROPERTIES LABELS "${label}" TIMEOUT ${timeout} ENVIRONMENT "${V_ENVIRONMENT}")
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY LM_DIR_VARIANTS ${vname})
  set_property(DIRECTORY PROPERTY LM_VARIANT_${vname} "${V_TEST}")
  set_property(DIRECTORY PROPERTY LM_VARIANT_ARGS_${vname} "${V_ARGS}")
  set_property(DIRECTORY PROPERTY LM_VARIANT_ENV_${vname} "${V_ENVIRONMENT}")
endfunction()

# GoogleTest's header is compiled once (lm_test_pch in the top CMakeLists.txt)
# and reused by every test source.
function(lm_test_pch target)
  if(TARGET lm_test_pch)
    target_precompile_headers(${target} REUSE_FROM lm_test_pch)
    get_target_property(launcher lm_test_pch CXX_COMPILER_LAUNCHER)
    if(launcher)
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
    endif()
  endif()
endfunction()

# A helper source (a fixture, a double) compiled once for every test
# executable that links it with the same compile settings, whatever folder
# the test is in: the catalogue fixture alone was compiled two dozen times.
function(lm_test_helper_objects out t src)
  set(key "${src}")
  foreach(p COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES INCLUDE_DIRECTORIES)
    get_target_property(v ${t} ${p})
    string(APPEND key "|${v}")
  endforeach()
  string(MD5 h "${key}")
  string(SUBSTRING ${h} 0 12 h)
  get_filename_component(base ${src} NAME_WE)
  set(lib lm_helper_${base}_${h})
  if(NOT TARGET ${lib})
    add_library(${lib} OBJECT ${src})
    foreach(p COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES INCLUDE_DIRECTORIES LINK_LIBRARIES)
      get_target_property(v ${t} ${p})
      if(v)
        set_property(TARGET ${lib} PROPERTY ${p} "${v}")
      endif()
    endforeach()
    lm_test_pch(${lib})
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

# Called once at the end of each folder that declared tests.
function(lm_test_groups)
  get_property(tests DIRECTORY PROPERTY LM_DIR_TESTS)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" dirname "${rel}")

  # The suites and the external definitions of every source, in one read.
  set(all_srcs "")
  foreach(t ${tests})
    get_target_property(s ${t} SOURCES)
    get_target_property(sdir ${t} SOURCE_DIR)
    foreach(f ${s})
      get_filename_component(a ${f} ABSOLUTE BASE_DIR ${sdir})
      list(APPEND all_srcs ${a})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES all_srcs)
  set(scan ${CMAKE_CURRENT_BINARY_DIR}/lm_test_scan.cmake)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/lm_test_scan.py ${scan} ${all_srcs}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lm_test_scan.py failed in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  include(${scan})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/lm_test_scan.py ${all_srcs})

  set(groups "")
  set(ngroups 0)
  foreach(t ${tests})
    get_target_property(s ${t} SOURCES)
    get_target_property(sdir ${t} SOURCE_DIR)
    set(test_files "")
    set(helper_defines FALSE)
    set(helpers "")
    set(suites "")
    set(own "")
    foreach(f ${s})
      get_filename_component(a ${f} ABSOLUTE BASE_DIR ${sdir})
      if(LM_SCAN_SUITES_${a})
        list(APPEND test_files ${a})
        list(APPEND suites ${LM_SCAN_SUITES_${a}})
        list(APPEND own ${LM_SCAN_OWN_${a}})
      else()
        list(APPEND helpers ${a})
        if(LM_SCAN_OWN_${a})
          set(helper_defines TRUE)
        endif()
      endif()
    endforeach()
    list(SORT helpers)
    if(own)
      set(helper_defines TRUE)
    endif()
    set_target_properties(${t} PROPERTIES LM_TEST_FILES "${test_files}" LM_TEST_SUITES "${suites}"
                          LM_TEST_DEFINES ${helper_defines})

    # The link items that act like sources: object libraries, whole
    # archives and raw linker flags other than grouping.
    get_target_property(libs ${t} LINK_LIBRARIES)
    set(fixed "")
    set(whole FALSE)
    foreach(l ${libs})
      if(l MATCHES "whole-archive")
        set(whole TRUE)
      endif()
      if(TARGET ${l})
        get_target_property(type ${l} TYPE)
        if(type STREQUAL "OBJECT_LIBRARY")
          list(APPEND fixed ${l})
        endif()
      elseif(l MATCHES "^-" AND NOT l MATCHES "^-Wl,--(start|end)-group$")
        list(APPEND fixed ${l})
      endif()
    endforeach()
    list(SORT fixed)
    if(whole)
      set(fixed "${libs}")
    endif()
    set(key "${fixed}|${helpers}")
    foreach(p LINK_OPTIONS COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LM_TEST_ENV)
      get_target_property(v ${t} ${p})
      string(APPEND key "|${v}")
    endforeach()
    get_target_property(alone ${t} LM_TEST_ALONE)
    if(alone OR own OR NOT test_files)
      # A test alone: its own key.
      string(APPEND key "|${t}")
      if(own AND NOT alone AND test_files)
        list(JOIN own ", " own_text)
        set_target_properties(${t} PROPERTIES LM_TEST_WHY_ALONE "defines ${own_text}")
      endif()
    endif()
    string(MD5 h "${key}")

    # The first group of that key without any of the test's suites.
    set(n 0)
    while(TRUE)
      set(g ${h}_${n})
      if(NOT DEFINED G_${g}_tests)
        set(G_${g}_tests "")
        set(G_${g}_suites "")
        set(G_${g}_libs "")
        set(G_${g}_libsets "")
        math(EXPR ngroups "${ngroups} + 1")
        if(ngroups EQUAL 1)
          set(G_${g}_exe ${dirname}_tests)
        else()
          set(G_${g}_exe ${dirname}_tests_${ngroups})
        endif()
        list(APPEND groups ${g})
        break()
      endif()
      set(clash FALSE)
      foreach(su ${suites})
        if(su IN_LIST G_${g}_suites)
          set(clash TRUE)
          break()
        endif()
      endforeach()
      if(NOT clash)
        break()
      endif()
      math(EXPR n "${n} + 1")
    endwhile()
    list(APPEND G_${g}_tests ${t})
    list(APPEND G_${g}_suites ${suites})
    # The union of the tests' libraries: each different list once.
    string(MD5 lh "${libs}")
    if(NOT lh IN_LIST G_${g}_libsets)
      list(APPEND G_${g}_libsets ${lh})
      list(APPEND G_${g}_libs ${libs})
    endif()
  endforeach()

  set(listing "# test\texecutable\tfilter\n")
  foreach(g ${groups})
    set(exe ${G_${g}_exe})
    set(members ${G_${g}_tests})
    list(GET members 0 first)
    list(LENGTH members count)
    # Helper sources once: the first test compiles them, the others drop them.
    # Each test's sources move to <name>_o, an object library with <name>'s
    # compile settings and without its added dependencies (the server need
    # not be linked before a test compiles); <name> itself keeps only an
    # empty source and depends on the executable, so "ninja <name>" builds
    # what runs it. <name> stays out of the default build, which would
    # otherwise compile that empty source once per test (a sixth of the
    # build's compiler runs) for nothing: CTest runs the executable.
    set(objs "")
    set(check_args "")
    set(deps "")
    # The test files of a shared executable compile in batches, one unit
    # each (cmake/lm_test_unity.py says which files may share one and why);
    # a batch of one file compiles that file.
    set(unity FALSE)
    if(LM_TEST_UNITY AND count GREATER 1)
      set(unity TRUE)
      set(unity_files "")
      foreach(t ${members})
        get_target_property(tf ${t} LM_TEST_FILES)
        foreach(f ${tf})
          list(APPEND unity_files ${f})
          set(file_test_${f} ${t})
        endforeach()
      endforeach()
      set(unity_out ${CMAKE_CURRENT_BINARY_DIR}/lm_unity_${exe}.cmake)
      execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/lm_test_unity.py ${unity_out}
                              ${CMAKE_CURRENT_BINARY_DIR}/unity ${exe}_u ${LM_TEST_UNITY_FILES}
                              ${LM_TEST_UNITY_LINES} ${unity_files}
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "lm_test_unity.py failed for ${exe} in ${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/lm_test_unity.py)
      include(${unity_out})
      foreach(b ${LM_UNITY_BATCHES})
        add_library(${b} OBJECT ${LM_UNITY_SRC_${b}})
        foreach(p COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES INCLUDE_DIRECTORIES)
          get_target_property(v ${first} ${p})
          if(v)
            set_property(TARGET ${b} PROPERTY ${p} "${v}")
          endif()
        endforeach()
        set_property(TARGET ${b} PROPERTY LINK_LIBRARIES "${G_${g}_libs}")
        if(NOT LM_UNITY_SRC_${b} IN_LIST LM_UNITY_FILES_${b})
          # A test file read as an include is no main file: GCC would warn
          # of every fixture in its anonymous namespace under a test class.
          target_compile_options(${b} PRIVATE -Wno-subobject-linkage)
        endif()
        lm_test_pch(${b})
        list(APPEND objs $<TARGET_OBJECTS:${b}>)
        set(btests "")
        foreach(f ${LM_UNITY_FILES_${b}})
          list(APPEND btests ${file_test_${f}})
        endforeach()
        list(REMOVE_DUPLICATES btests)
        list(JOIN btests "," btests)
        list(APPEND check_args "--test=${btests}" "$<JOIN:$<TARGET_OBJECTS:${b}>,,>")
      endforeach()
    endif()
    foreach(t ${members})
      get_target_property(tf ${t} LM_TEST_FILES)
      # The helpers' objects follow the test's own (a test file that replaces
      # a helper's definition is linked first, and the first definition wins).
      set(helper_objs "")
      if(t STREQUAL first)
        get_target_property(all ${t} SOURCES)
        get_target_property(sdir ${t} SOURCE_DIR)
        foreach(f ${all})
          get_filename_component(a ${f} ABSOLUTE BASE_DIR ${sdir})
          if(NOT a IN_LIST tf)
            lm_test_helper_objects(hlib ${t} ${a})
            list(APPEND helper_objs $<TARGET_OBJECTS:${hlib}>)
          endif()
        endforeach()
      endif()
      if(NOT unity)
        if(NOT tf)
          set(tf ${CMAKE_SOURCE_DIR}/cmake/lm_empty.cpp)
        endif()
        add_library(${t}_o OBJECT ${tf})
        foreach(p COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES INCLUDE_DIRECTORIES LINK_LIBRARIES)
          get_target_property(v ${t} ${p})
          if(v)
            set_property(TARGET ${t}_o PROPERTY ${p} "${v}")
          endif()
        endforeach()
        lm_test_pch(${t}_o)
        list(APPEND objs $<TARGET_OBJECTS:${t}_o>)
        list(APPEND check_args "--test=${t}" "$<JOIN:$<TARGET_OBJECTS:${t}_o>,,>")
      endif()
      list(APPEND objs ${helper_objs})
      set_property(TARGET ${t} PROPERTY SOURCES ${CMAKE_SOURCE_DIR}/cmake/lm_empty.cpp)
      set_property(TARGET ${t} PROPERTY EXCLUDE_FROM_ALL TRUE)
      get_target_property(d ${t} MANUALLY_ADDED_DEPENDENCIES)
      if(d)
        list(APPEND deps ${d})
      endif()
    endforeach()
    add_executable(${exe} ${objs})
    target_link_libraries(${exe} PRIVATE ${G_${g}_libs})
    get_target_property(lo ${first} LINK_OPTIONS)
    if(lo)
      target_link_options(${exe} PRIVATE ${lo})
    endif()
    foreach(t ${members})
      if(NOT unity)
        add_dependencies(${exe} ${t}_o)
      endif()
      add_dependencies(${t} ${exe})
    endforeach()
    if(unity)
      add_dependencies(${exe} ${LM_UNITY_BATCHES})
    endif()
    if(deps)
      add_dependencies(${exe} ${deps})
    endif()
    if(count GREATER 1)
      # A test file that defines an external symbol after all would change
      # its neighbours: stop before the link (the reading above erred).
      add_custom_command(TARGET ${exe} PRE_LINK
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/lm_test_check.py ${check_args}
        VERBATIM)
    endif()

    set(all_patterns "")
    foreach(t ${members})
      get_target_property(suites ${t} LM_TEST_SUITES)
      set(patterns "")
      foreach(su ${suites})
        list(APPEND patterns "${su}.*" "${su}/*" "*/${su}.*")
      endforeach()
      list(APPEND all_patterns ${patterns})
      list(JOIN patterns ":" filter)
      get_target_property(label ${t} LM_TEST_LABEL)
      get_target_property(timeout ${t} LM_TEST_TIMEOUT)
      get_target_property(env ${t} LM_TEST_ENV)
      if(count GREATER 1)
        add_test(NAME ${t} COMMAND ${exe} --gtest_filter=${filter})
      else()
        add_test(NAME ${t} COMMAND ${exe})
      endif()
      set_tests_properties(${t} PROPERTIES LABELS "${label}" TIMEOUT ${timeout} ENVIRONMENT "${env}")
      get_target_property(nodes ${t} LM_TEST_NODES)
      if(nodes)
        get_target_property(sole ${t} LM_TEST_SOLE)
        if(sole)
          lm_test_nodes(${t} "${nodes}" SOLE)
        else()
          lm_test_nodes(${t} "${nodes}")
        endif()
      endif()
      lm_test_cost(${t})
      set_target_properties(${t} PROPERTIES LM_TEST_EXE ${exe})
      get_target_property(why ${t} LM_TEST_WHY_ALONE)
      if(count GREATER 1)
        string(APPEND listing "${t}\t${exe}\t--gtest_filter=${filter}\n")
      elseif(why)
        string(APPEND listing "${t}\t${exe}\t(alone: ${why})\n")
      else()
        string(APPEND listing "${t}\t${exe}\t\n")
      endif()
    endforeach()
    if(count GREATER 1)
      # Whatever no filter above selects (a test written in a form the
      # reading missed) still runs, here.
      list(JOIN all_patterns ":" negative)
      add_test(NAME ${exe}_unlisted COMMAND ${exe} --gtest_filter=-${negative})
      get_target_property(label ${first} LM_TEST_LABEL)
      get_target_property(timeout ${first} LM_TEST_TIMEOUT)
      get_target_property(env ${first} LM_TEST_ENV)
      set_tests_properties(${exe}_unlisted PROPERTIES LABELS "${label}" TIMEOUT ${timeout} ENVIRONMENT "${env}")
    endif()
  endforeach()

  get_property(variants DIRECTORY PROPERTY LM_DIR_VARIANTS)
  foreach(v ${variants})
    get_property(t DIRECTORY PROPERTY LM_VARIANT_${v})
    get_property(args DIRECTORY PROPERTY LM_VARIANT_ARGS_${v})
    get_property(venv DIRECTORY PROPERTY LM_VARIANT_ENV_${v})
    get_target_property(exe ${t} LM_TEST_EXE)
    get_target_property(label ${t} LM_TEST_LABEL)
    get_target_property(timeout ${t} LM_TEST_TIMEOUT)
    add_test(NAME ${v} COMMAND ${exe} ${args})
    set_tests_properties(${v} PROPERTIES LABELS "${label}" TIMEOUT ${timeout} ENVIRONMENT "${venv}")
    lm_test_cost(${v})
    string(APPEND listing "${v}\t${exe}\t${args}\n")
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/TESTS.txt "${listing}")

  # <dir>_tests_all builds every executable of the folder (with what its
  # tests need, such as the server).
  set(exes "")
  foreach(g ${groups})
    list(APPEND exes ${G_${g}_exe})
  endforeach()
  add_custom_target(${dirname}_tests_all)
  add_dependencies(${dirname}_tests_all ${exes})
endfunction()

# lm_bench(<name> SOURCES f.cpp ... LIBS lib ...)
# A benchmark executable (plain main, prints its figures); never run by CTest.
function(lm_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  # One group around all (LLVM's linker refuses a group inside a group).
  list(REMOVE_ITEM B_LIBS -Wl,--start-group -Wl,--end-group)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${B_LIBS} -Wl,--end-group
                        lm_bench_support Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(benches ${name})
endfunction()
