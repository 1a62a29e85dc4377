; The Windows installer: the programs in Program Files, the copyright text beside them and
; the licences of what they link in, a Start-menu entry for the window and an uninstaller
; listed in Apps and Features, all for every user of the computer. The build
; (Installer.cmake) defines VERSION, OUTFILE, ICON, COPYRIGHT, CLI, TUNNEL, LICENCES (the
; folder of the licence texts) and, when the window is built, WINDOW.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh

!define PRODUCT "Quelvo Linkvane"
!define PUBLISHER "Quelvo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuelvoLinkvane"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${COPYRIGHT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "run now" box: the installer runs as administrator, and so would the window.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; EachFile ACTION: ACTION SOURCE NAME for every file the installer puts in $INSTDIR, so
; that installing and uninstalling name the same files.
!macro EachFile ACTION
    !ifdef WINDOW
        !insertmacro ${ACTION} "${WINDOW}" "linkvane.exe"
    !endif
    !insertmacro ${ACTION} "${CLI}" "linkvane-cli.exe"
    !insertmacro ${ACTION} "${TUNNEL}" "linkvane-tunnel.exe"
    !insertmacro ${ACTION} "${COPYRIGHT}" "copyright.txt"
    !insertmacro ${ACTION} "${LICENCES}/OpenSSL.txt" "licences\OpenSSL.txt"
    !insertmacro ${ACTION} "${LICENCES}/Apache-2.0.txt" "licences\Apache-2.0.txt"
    !insertmacro ${ACTION} "${LICENCES}/mingw-w64.txt" "licences\mingw-w64.txt"
    !insertmacro ${ACTION} "${LICENCES}/GCC-runtime.txt" "licences\GCC-runtime.txt"
    !insertmacro ${ACTION} "${LICENCES}/GPL-3.txt" "licences\GPL-3.txt"
    !ifdef WINDOW
        !insertmacro ${ACTION} "${LICENCES}/Qt.txt" "licences\Qt.txt"
        !insertmacro ${ACTION} "${LICENCES}/LGPL-3.txt" "licences\LGPL-3.txt"
    !endif
!macroend
!macro InstallFile SOURCE NAME
    File "/oname=${NAME}" "${SOURCE}"
!macroend
!macro RemoveFile SOURCE NAME
    Delete "$INSTDIR\${NAME}"
!macroend

Function .onInit
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

Section
    SetOutPath "$INSTDIR"
    CreateDirectory "$INSTDIR\licences"
    !insertmacro EachFile InstallFile
    WriteUninstaller "$INSTDIR\uninstall.exe"
    !ifdef WINDOW
        CreateShortCut "${SHORTCUT}" "$INSTDIR\linkvane.exe"
    !endif

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    !ifdef WINDOW
        WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\linkvane.exe"
    !endif
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; Apps and Features shows the size, in KiB.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    Delete "${SHORTCUT}"
    !insertmacro EachFile RemoveFile
    Delete "$INSTDIR\uninstall.exe"
    ; Only empty folders go: whatever a user put there stays.
    RMDir "$INSTDIR\licences"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
