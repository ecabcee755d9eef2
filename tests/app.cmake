# Main window: form, job list commands, map export and desktop integration.
stirgram_add_test(NAME tst_mainwindowform SOURCES app/tst_mainwindowform.cpp LIBS stirgram_gui GUI)
stirgram_add_test(NAME tst_jobcommands SOURCES app/tst_jobcommands.cpp app/modaldriver.h LIBS stirgram_gui GUI)
stirgram_add_test(NAME tst_mapexport SOURCES app/tst_mapexport.cpp LIBS stirgram_core)
stirgram_add_test(NAME tst_exportcommands SOURCES app/tst_exportcommands.cpp app/modaldriver.h LIBS stirgram_gui GUI)

# The launcher entry and the AppStream metadata, checked by their validators.
# Where a validator is missing the test reports itself skipped.
set(appResourceDir ${CMAKE_SOURCE_DIR}/src/resources)
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
function(stirgram_add_validation_test name program)
    if(program)
        add_test(NAME ${name} COMMAND ${program} ${ARGN})
    else()
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "validator not installed")
        set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "validator not installed")
    endif()
endfunction()
stirgram_add_validation_test(app_desktop_file "${DESKTOP_FILE_VALIDATE}"
    ${appResourceDir}/io.github.stirgram.Stirgram.desktop)
stirgram_add_validation_test(app_metainfo "${APPSTREAMCLI}"
    validate --no-net ${appResourceDir}/io.github.stirgram.Stirgram.metainfo.xml)

# What `cmake --install` lays out, installed into a scratch prefix.
add_test(NAME app_install_layout
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-check
            -DBINDIR=${CMAKE_INSTALL_BINDIR} -DDATADIR=${CMAKE_INSTALL_DATADIR}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/app/checkinstall.cmake)
