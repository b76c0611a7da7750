kvt_add_bench(bench_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_registry.cpp LIBS platform_registry Qt6::Core)
