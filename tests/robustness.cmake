# Robustness: corrupt inputs, replayed fuzz findings, the command stress test.

if(STIRGRAM_SANITIZE STREQUAL "thread")
    # See the file: OpenCV's own worker threads are invisible to the sanitizer.
    target_sources(stirgram_testsupport INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/support/serialopencv.cpp)
endif()

stirgram_add_test(NAME tst_corruptinputs
                  SOURCES robustness/tst_corruptinputs.cpp robustness/damage.h robustness/boundedrun.h
                  LIBS stirgram_core)
