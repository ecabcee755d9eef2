stirgram_add_test(NAME tst_mainwindowcore SOURCES window/tst_mainwindowcore.cpp LIBS stirgram_gui GUI)
