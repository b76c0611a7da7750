include(GoogleTest)

# kvt_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# One GoogleTest executable per module test folder; every test runs headless with its own
# XDG folders so that no test sees the user's registry or caches.
function(kvt_add_test name)
    if(NOT KVT_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
    # The discovery script splits list-valued PROPERTIES at every ";" (so an environment of
    # several variables, or an empty label, scrambles them); a second include file, run by ctest
    # after the discovered tests are known, sets them on each test instead.
    set(props "TIMEOUT 300 ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;KVT_FATAL_FAILS=1;KVT_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};KVT_SOURCE_DIR=${CMAKE_SOURCE_DIR}]==]")
    if(T_LABELS)
        string(APPEND props " LABELS [==[${T_LABELS}]==]")
    endif()
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${props_file} "foreach(t IN LISTS ${name}_TESTS)\n    set_tests_properties(\"\${t}\" PROPERTIES ${props})\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# kvt_add_fuzzer(NAME SOURCE file.cpp LIBS libs [SEEDS dir])
# With KVT_LIBFUZZER the target is a libFuzzer binary; otherwise it links a small replay main
# and ctest replays every seed file of its seed folder (and fuzz/corpus/<name>/ when present).
function(kvt_add_fuzzer name)
    cmake_parse_arguments(F "" "SOURCE" "LIBS" ${ARGN})
    if(KVT_LIBFUZZER)
        add_executable(${name} ${F_SOURCE})
        target_link_libraries(${name} PRIVATE ${F_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        add_executable(${name} ${F_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
        target_link_libraries(${name} PRIVATE ${F_LIBS})
        if(KVT_BUILD_TESTS)
            add_test(NAME ${name}.replay
                COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
            set_tests_properties(${name}.replay PROPERTIES LABELS fuzz TIMEOUT 300
                ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        endif()
    endif()
endfunction()

# kvt_add_bench(NAME SOURCES ... LIBS ...): Google Benchmark programs, label "bench",
# left out of the default test run.
function(kvt_add_bench name)
    if(NOT benchmark_FOUND)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
    add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.05)
    set_tests_properties(${name} PROPERTIES LABELS bench)
endfunction()
