# Installs the build into PREFIX and checks that the program and its desktop
# integration land in the standard places. Run with cmake -P, given
# BUILD_DIR, PREFIX, BINDIR and DATADIR.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(appId io.github.stirgram.Stirgram)
set(expected
    ${BINDIR}/stirgram
    ${DATADIR}/applications/${appId}.desktop
    ${DATADIR}/metainfo/${appId}.metainfo.xml)
foreach(size 16 24 32 48 64 128 256)
    list(APPEND expected ${DATADIR}/icons/hicolor/${size}x${size}/apps/${appId}.png)
endforeach()
foreach(file ${expected})
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

file(READ "${PREFIX}/${DATADIR}/applications/${appId}.desktop" desktop)
if(NOT desktop MATCHES "\nExec=stirgram %F\n" OR NOT desktop MATCHES "\nIcon=${appId}\n")
    message(FATAL_ERROR "the desktop file does not start stirgram with its icon")
endif()
file(REMOVE_RECURSE "${PREFIX}")
