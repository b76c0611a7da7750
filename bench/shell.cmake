# Shell locations: enumerating a large folder and parsing paths, exact and case-blind.
kvt_add_bench(bench_shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_shell.cpp LIBS browse_shell Qt6::Core)
