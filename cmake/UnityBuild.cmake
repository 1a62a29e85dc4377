# With LINKVANE_UNITY_BUILD (the test command's builds), the sources named below are
# compiled in groups, one compiler run per group, so that a group parses its headers (Asio's,
# GoogleTest's, Qt's) and instantiates their templates once. Only the sources named here
# are grouped: one added later compiles on its own until it is named, and a build without
# the option compiles every file on its own. Two files whose file-local helpers (in an
# anonymous namespace) have the same name cannot share a group: they are kept apart below;
# nor can a file that includes <windows.h> itself be grouped: Asio's <winsock2.h> must come first.
option(LINKVANE_UNITY_BUILD "Compile the sources named in cmake/UnityBuild.cmake in groups (quicker whole builds)" OFF)

# linkvane_unity_group(TARGET GROUP SOURCES...): SOURCES, relative to the project's root,
# are compiled together as TARGET's group GROUP.
function(linkvane_unity_group target group)
    if(NOT LINKVANE_UNITY_BUILD OR NOT TARGET ${target})
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    list(TRANSFORM ARGN PREPEND "${PROJECT_SOURCE_DIR}/")
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}-${group}")
endfunction()

# Groups of a few files each, so that two cores have two groups to work on.
linkvane_unity_group(linkvane_common all
    common/BrokenPipe.cpp common/ErrorText.cpp common/MainThread.cpp common/ServedThread.cpp
    common/StopSignal.cpp common/TraceUncaught.cpp common/WireText.cpp)
linkvane_unity_group(linkvane_http a
    http/Base64.cpp http/ConnectError.cpp http/Decimal.cpp http/DetachedWorkers.cpp http/DigestAuth.cpp
    http/HTTPcall.cpp http/HTTPcallThread.cpp)
linkvane_unity_group(linkvane_http b
    http/HeadClassification.cpp http/HttpConnection.cpp http/RedirectLocation.cpp http/ResponseHead.cpp
    http/SplitDelimited.cpp http/TlsContext.cpp http/UrlSplit.cpp http/Windows1252.cpp)
linkvane_unity_group(linkvane_relay a
    relay/DatagramActivity.cpp relay/KeepAlive.cpp relay/LocalClient.cpp relay/Log.cpp relay/NetworkThread.cpp
    relay/PortHelper.cpp)
linkvane_unity_group(linkvane_relay b
    relay/PortHold.cpp relay/RelayClient.cpp relay/RelayLeg.cpp relay/RelayProtocol.cpp
    relay/RemoteConnections.cpp relay/SocketReadiness.cpp)
linkvane_unity_group(linkvane_relay c
    relay/SplicePipe.cpp relay/TcpListener.cpp relay/Tunnel.cpp relay/UdpListener.cpp relay/WorkerThread.cpp)
# JsonValue.cpp and TunnelControl.cpp each have a kindName of their own.
linkvane_unity_group(linkvane_service a
    service/DeviceIndex.cpp service/DeviceListAnswer.cpp service/FailureText.cpp service/TunnelControl.cpp)
linkvane_unity_group(linkvane_service b
    service/JsonValue.cpp service/ServiceHost.cpp service/ServiceRequest.cpp service/TunnelAnswer.cpp)
linkvane_unity_group(linkvane-cli a
    tools/linkvane-cli/main.cpp tools/linkvane-cli/Backoff.cpp tools/linkvane-cli/CliView.cpp
    tools/linkvane-cli/ExitCode.cpp)
# PasswordSource.cpp includes <windows.h> itself, which must not come before Asio's
# <winsock2.h> in a group: it compiles on its own.
linkvane_unity_group(linkvane-cli b
    tools/linkvane-cli/Output.cpp tools/linkvane-cli/PrintableText.cpp tools/linkvane-cli/SignIn.cpp
    tools/linkvane-cli/TunnelSession.cpp)
linkvane_unity_group(linkvane_ui a
    ui/Accessibility.cpp ui/DeviceListView.cpp ui/DevicePanel.cpp ui/Fonts.cpp ui/ImageView.cpp ui/Pictures.cpp)
linkvane_unity_group(linkvane_ui b
    ui/PlainText.cpp ui/Program.cpp ui/QtMainThread.cpp ui/SerialNumber.cpp ui/TMain.cpp ui/TileText.cpp)

# The test support libraries and the suites.
linkvane_unity_group(linkvane_test_support all
    tests/support/EventRecorder.cpp tests/support/StalledUpload.cpp tests/support/TestClient.cpp
    tests/support/TestUdpClient.cpp tests/support/StreamJoin.cpp tests/support/TestRelay.cpp)
linkvane_unity_group(linkvane_http_test_support all
    tests/support/TempDir.cpp tests/support/TestHttpServer.cpp tests/support/TestPki.cpp)
linkvane_unity_group(linkvane_peer_test_support all
    tests/support/ApacheServer.cpp tests/support/LocalServer.cpp tests/support/NginxServer.cpp
    tests/support/OpensslServer.cpp tests/support/PythonDigestServer.cpp tests/support/ServerProcess.cpp)
linkvane_unity_group(linkvane_cloud_test_support all
    tests/support/CloudConfigFile.cpp tests/support/CloudService.cpp tests/support/FormFields.cpp
    tests/support/TestCloud.cpp)
linkvane_unity_group(common_tests all
    tests/common/ErrorTextTest.cpp tests/common/MainThreadTest.cpp tests/common/WireTextTest.cpp
    tests/support/FreePortTest.cpp)
linkvane_unity_group(http_tests a tests/http/DigestAuthTest.cpp tests/http/HTTPcallTest.cpp)
linkvane_unity_group(http_tests b tests/http/RequestWorkerTest.cpp tests/http/TextRulesTest.cpp tests/http/UrlTest.cpp)
# The relay suites' files share names of constants and helpers (kKnx, kStream, kDevice,
# echoing, Then): DatagramTunnel, Registry, StreamTunnel, HalfClose and LocalTools are kept apart.
linkvane_unity_group(relay_tests a
    tests/relay/DatagramTunnelTest.cpp tests/relay/RelayProtocolTest.cpp tests/relay/ResourceTest.cpp)
linkvane_unity_group(relay_tests b
    tests/relay/RegistryTest.cpp tests/relay/HalfCloseTest.cpp tests/relay/LocalToolsTest.cpp
    tests/relay/KeepAliveTest.cpp)
linkvane_unity_group(relay_tests c tests/relay/StreamTunnelTest.cpp tests/relay/WorkerThreadTest.cpp)
# ServiceProtocolTest.cpp and TunnelControlTest.cpp each have a kA.
linkvane_unity_group(service_tests a tests/service/DeviceIndexTest.cpp tests/service/ServiceProtocolTest.cpp)
linkvane_unity_group(ui_tests a tests/ui/UiTestMain.cpp tests/ui/DeviceListTest.cpp tests/ui/FormTest.cpp)
linkvane_unity_group(ui_tests b tests/ui/EndToEndTest.cpp tests/ui/KeysTest.cpp tests/ui/TunnelTilesTest.cpp)
