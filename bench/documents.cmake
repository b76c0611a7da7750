# Document previews: the content tests a folder population runs per file, and the preview readers
# a thumbnail runs each time it is drawn.
kvt_add_bench(bench_documents SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_documents.cpp LIBS browse_list Qt6::Gui)
