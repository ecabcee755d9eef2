stirgram_add_test(NAME tst_videoreader SOURCES video/tst_videoreader.cpp LIBS stirgram_core)
