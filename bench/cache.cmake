# Preview caches: the 2:1 reduction, the compressed stream, lookups and index loading.
kvt_add_bench(bench_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_cache.cpp LIBS browse_cache_files Qt6::Gui)
