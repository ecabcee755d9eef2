# The batch program: its parts (command line, folder scan, plan, report)
# linked directly, and the program itself run as a child process.
# Decoding ahead on a thread of its own, which the batch jobs use.
stirgram_add_test(NAME tst_framereadahead SOURCES batch/tst_framereadahead.cpp LIBS stirgram_core)

stirgram_add_test(NAME tst_batchparts SOURCES batch/tst_batchparts.cpp LIBS stirgram_batch_lib)

stirgram_add_test(NAME tst_batch SOURCES batch/tst_batch.cpp LIBS stirgram_batch_lib)
target_compile_definitions(tst_batch PRIVATE STIRGRAM_BATCH_PROGRAM="$<TARGET_FILE:stirgram-batch>")
add_dependencies(tst_batch stirgram-batch)
