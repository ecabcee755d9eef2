# Robustness: corrupt inputs, replayed fuzz findings, the command stress test.

if(STIRGRAM_SANITIZE STREQUAL "thread")
    # See the file: OpenCV's own worker threads are invisible to the sanitizer.
    target_sources(stirgram_testsupport INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/support/serialopencv.cpp)
endif()

stirgram_add_test(NAME tst_corruptinputs
                  SOURCES robustness/tst_corruptinputs.cpp robustness/damage.h robustness/boundedrun.h
                  LIBS stirgram_core)
stirgram_add_test(NAME tst_conversionbounds SOURCES robustness/tst_conversionbounds.cpp LIBS stirgram_core)

# Random command order while jobs run; the seed is printed (STIRGRAM_STRESS_SEED repeats it).
stirgram_add_test(NAME tst_stress SOURCES stress/tst_stress.cpp app/modaldriver.h robustness/damage.h
                  LIBS stirgram_gui GUI)
set_tests_properties(tst_stress PROPERTIES TIMEOUT 600)
