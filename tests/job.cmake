stirgram_add_test(NAME tst_analysisjob SOURCES job/tst_analysisjob.cpp LIBS stirgram_core)
stirgram_add_test(NAME tst_stirgram SOURCES job/tst_stirgram.cpp LIBS stirgram_gui GUI)
