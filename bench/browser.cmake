# The Picture Browser's start to its first screen of thumbnails (a program run, not a library call).
if(TARGET browser AND TARGET kvt)
    add_executable(bench_browser ${CMAKE_CURRENT_LIST_DIR}/bench_browser.cpp)
    target_link_libraries(bench_browser PRIVATE Qt6::Core Qt6::Gui)
    target_compile_definitions(bench_browser PRIVATE KVT_PROGRAM="$<TARGET_FILE:kvt>"
        KVT_BROWSER_PROGRAM="$<TARGET_FILE:browser>")
    add_dependencies(bench_browser browser kvt browse)
endif()
