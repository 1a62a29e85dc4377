# The layers (common, then relay and http, then service, then ui) hold because each
# library's users see only its own folder and those of the libraries it links publicly.
# linkvane_include_root(TARGET) gives TARGET an include root in the build tree holding
# one forwarding header per header of the calling folder, under that folder's name: its
# users write "relay/X.h" as before, and a folder they must not use is not there.
function(linkvane_include_root target)
    get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    set(root "${PROJECT_BINARY_DIR}/include/${target}")
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    # A forwarder of a header that has gone would hide the missing header.
    file(GLOB forwarders RELATIVE "${root}/${folder}" "${root}/${folder}/*.h")
    foreach(forwarder IN LISTS forwarders)
        if(NOT forwarder IN_LIST headers)
            file(REMOVE "${root}/${folder}/${forwarder}")
        endif()
    endforeach()
    # file(CONFIGURE) leaves an unchanged forwarder untouched: configuring again rebuilds nothing.
    foreach(header IN LISTS headers)
        file(CONFIGURE OUTPUT "${root}/${folder}/${header}"
             CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n")
    endforeach()
    target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()
