# Builds each probe target of BUILD_DIR (a list, with the header each includes in
# HEADERS) and fails unless every build fails because that header is not found.
set(config "")
if(CONFIG)
    set(config --config ${CONFIG})
endif()
list(LENGTH TARGETS count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    list(GET TARGETS ${i} target)
    list(GET HEADERS ${i} header)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} ${config} --target ${target}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REPLACE "." "\\." pattern "${header}")
    # GCC, Clang and MSVC each word a missing include their own way.
    if(status EQUAL 0)
        message(SEND_ERROR "${target}: ${header} was found; the layers are not enforced")
    elseif(NOT output MATCHES "${pattern}[:'\"]? *(No such file|file not found)|Cannot open include file: '${pattern}'")
        message(SEND_ERROR "${target} failed, but not for want of ${header}:\n${output}")
    else()
        message(STATUS "${target}: ${header} is out of reach, as it should be")
    endif()
endforeach()
