# Pictures: load and render into the 256 x 256 preview box, per format (bench/pictures.sh runs
# the same files through the peer tools).
if(benchmark_FOUND)
    kvt_add_bench(bench_pictures SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_pictures.cpp LIBS browse_pictures Qt6::Gui)
    # Its own main: the pictures to measure are found or made before the benchmarks register.
    target_link_libraries(bench_pictures PRIVATE benchmark::benchmark)
endif()
