# Parsers of outside bytes in platform/shell: item-identifier lists.
kvt_add_fuzzer(fuzz_itemidlist SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_itemidlist.cpp LIBS platform_shell)
