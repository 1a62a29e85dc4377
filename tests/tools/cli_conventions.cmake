# linkvane-cli's command line as scripts expect it, and the version of each tool, the same
# on every platform: run with -DCLI=... -DTUNNEL=... -DHTTP=... -DVERSION=... [-DEMULATOR=...]
# -DWORK=... -P cli_conventions.cmake.
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/password "pw\n")
string(REPLACE "." "[.]" version ${VERSION})

# check NAME EXPECTED_STATUS STREAM FIRST_LINE ARGS...: runs PROGRAM (set before) with the
# arguments; STREAM (out or err) starts with a line that matches the FIRST_LINE expression.
function(check name expected stream first_line)
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN}
                    INPUT_FILE ${WORK}/password RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 120)
    # Wine's console may end lines with CR LF.
    string(REPLACE "\r" "" text "${${stream}}")
    string(REGEX REPLACE "\n.*" "" line "${text}")
    if(NOT status STREQUAL expected OR NOT line MATCHES "${first_line}")
        message(SEND_ERROR "${name}: exit status ${status} (not ${expected}), first line on std${stream} '${line}'"
                           " (not matching '${first_line}')\nout: ${out}\nerr: ${err}")
    endif()
    set(last_text "${text}" PARENT_SCOPE)
endfunction()

set(PROGRAM ${CLI})
set(error "^linkvane-cli: error: ")
check(version 0 out "^linkvane-cli ${version}$" --version)
if(NOT last_text MATCHES "\nservice: [^\n]+\n$")
    message(SEND_ERROR "--version does not name the built-in service host: ${last_text}")
endif()
check(version-short 0 out "^linkvane-cli ${version}$" -V)
check(version-after-command 0 out "^linkvane-cli ${version}$" --user u list --version)
# Every option after the command: accepted, and the sign-in fails as it should.
check(options-after-command 4 out "^{\"event\":\"error\",\"error\":\"service-unreachable\","
      list --json --service 127.0.0.1:1 --user u)
check(options-both-sides 4 out "^{\"event\":\"error\",\"error\":\"service-unreachable\","
      --user u open --json knx 11 --service 127.0.0.1:1)
check(unknown-command 2 err "${error}unknown command frob " --user u frob)
check(no-command 2 err "${error}a command is required" --user u)
check(unknown-option 2 err "${error}unknown option --frob$" --user u --frob list)
check(unknown-option-after-command 2 err "${error}unknown option --frob$" --user u list --frob)
check(missing-value 2 err "${error}--user[: ].*missing" list --user)
check(unknown-kind 2 err "${error}.*ftp" --user u open ftp 11)
check(help 0 out "." --help)
foreach(part "Exit status:" "\n  7 " "Examples:\n  linkvane-cli [^\n]+\n  linkvane-cli [^\n]+\n")
    if(NOT last_text MATCHES "${part}")
        message(SEND_ERROR "--help lacks '${part}':\n${last_text}")
    endif()
endforeach()

set(PROGRAM ${TUNNEL})
check(tunnel-version 0 out "^linkvane-tunnel ${version}$" --version)
set(PROGRAM ${HTTP})
check(http-version 0 out "^linkvane-http ${version}$" --version)
