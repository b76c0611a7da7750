# Taking pictures out: drag preparation and export (bench/export.sh runs the export beside the
# peer tools).
if(benchmark_FOUND)
    kvt_add_bench(bench_export SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_export.cpp
        LIBS browse_listview browse_pictures Qt6::Widgets)
    # Its own main: the pictures are made before the benchmarks register.
    target_link_libraries(bench_export PRIVATE benchmark::benchmark)
endif()
