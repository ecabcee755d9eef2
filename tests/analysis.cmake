stirgram_add_test(NAME tst_motionanalysis SOURCES analysis/tst_motionanalysis.cpp analysis/analysistestsupport.h
                  LIBS stirgram_core)
stirgram_add_test(NAME tst_maprenderer SOURCES analysis/tst_maprenderer.cpp analysis/analysistestsupport.h
                  LIBS stirgram_core)
stirgram_add_test(NAME tst_frameratemeter SOURCES analysis/tst_frameratemeter.cpp analysis/analysistestsupport.h
                  LIBS stirgram_core)
stirgram_add_test(NAME tst_mapicon SOURCES analysis/tst_mapicon.cpp analysis/analysistestsupport.h
                  LIBS stirgram_gui GUI)
