# Parsers of outside bytes in platform/: shell links and registry text.
kvt_add_fuzzer(fuzz_lnk SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_lnk.cpp LIBS platform_links)
kvt_add_fuzzer(fuzz_regfile SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_regfile.cpp LIBS platform_registry)
