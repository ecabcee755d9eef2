# The man pages, formatted with every warning on, and the bash completion,
# driven as bash drives it on Tab.
foreach(page ${STIRGRAM_MAN_PAGES})
    add_test(NAME dist_manpage_${page}
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/dist/checkmanpage.sh ${CMAKE_BINARY_DIR}/dist/man/${page})
endforeach()

find_program(BASH bash)
find_file(BASH_COMPLETION_MAIN bash_completion PATHS /usr/share/bash-completion /usr/local/share/bash-completion
    NO_DEFAULT_PATH)
set(completion ${CMAKE_SOURCE_DIR}/dist/bash-completion/stirgram-batch)
if(BASH AND BASH_COMPLETION_MAIN)
    add_test(NAME dist_completion
        COMMAND ${BASH} ${CMAKE_CURRENT_SOURCE_DIR}/dist/checkcompletion.bash ${BASH_COMPLETION_MAIN} ${completion})
    # Options added to the program later must reach the man page and the completion too.
    add_test(NAME dist_batch_options
        COMMAND ${BASH} ${CMAKE_CURRENT_SOURCE_DIR}/dist/checkoptions.bash $<TARGET_FILE:stirgram-batch>
                ${CMAKE_BINARY_DIR}/dist/man/stirgram-batch.1 ${BASH_COMPLETION_MAIN} ${completion})
else()
    foreach(name dist_completion dist_batch_options)
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "bash-completion not installed")
        set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "bash-completion not installed")
    endforeach()
endif()
