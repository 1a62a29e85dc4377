# linkvane-cli's exit status for the failures that need no peer, the same on every
# platform: run with -DCLI=... [-DEMULATOR=...] -DWORK=... -P cli_exit_codes.cmake.
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/password "pw\n")
file(WRITE ${WORK}/empty "")

set(failures 0)
# check NAME EXPECTED_STATUS INPUT_FILE ARGS...
function(check name expected input)
    execute_process(COMMAND ${EMULATOR} ${CLI} ${ARGN}
                    INPUT_FILE ${input} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
    if(NOT status STREQUAL expected)
        message(SEND_ERROR "${name}: exit status ${status}, not ${expected}\n${out}${err}")
    endif()
endfunction()

check(usage 2 ${WORK}/password --user u open ftp 1)
check(no-password 2 ${WORK}/empty --service 127.0.0.1:1 --user u list)
check(no-service 2 ${WORK}/password --service "" --user u list)
check(unreachable 4 ${WORK}/password --service 127.0.0.1:1 --user u list)
check(unreachable-json 4 ${WORK}/password --service 127.0.0.1:1 --user u --json open knx 1)
check(help 0 ${WORK}/password --help)
