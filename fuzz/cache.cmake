# Parsers of outside bytes in browse/cache: the index, a data-file slot and the compressed stream.
kvt_add_fuzzer(fuzz_pvi SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_pvi.cpp LIBS browse_cache_files)
kvt_add_fuzzer(fuzz_pvd SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_pvd.cpp LIBS browse_cache_files)
kvt_add_fuzzer(fuzz_explode SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_explode.cpp LIBS browse_cache_files)
