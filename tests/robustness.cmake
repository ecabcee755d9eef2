# Robustness: corrupt inputs, replayed fuzz findings, the command stress test.

if(STIRGRAM_SANITIZE STREQUAL "thread")
    # See the file: what the libraries synchronise out of the sanitizer's sight.
    target_sources(stirgram_testsupport INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/support/tsansupport.cpp)
endif()

stirgram_add_test(NAME tst_corruptinputs
                  SOURCES robustness/tst_corruptinputs.cpp robustness/damage.h robustness/boundedrun.h
                  LIBS stirgram_core)
stirgram_add_test(NAME tst_fuzzregressions SOURCES robustness/tst_fuzzregressions.cpp robustness/boundedrun.h
                  LIBS stirgram_core)
target_compile_definitions(tst_fuzzregressions PRIVATE
    STIRGRAM_FUZZ_REGRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz-regressions")
stirgram_add_test(NAME tst_conversionbounds SOURCES robustness/tst_conversionbounds.cpp LIBS stirgram_core)

# Random command order while jobs run; the seed is printed (STIRGRAM_STRESS_SEED repeats it).
stirgram_add_test(NAME tst_stress SOURCES stress/tst_stress.cpp app/modaldriver.h robustness/damage.h
                  LIBS stirgram_gui GUI)
set_tests_properties(tst_stress PROPERTIES TIMEOUT 600)
