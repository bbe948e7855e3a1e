; The Windows installer of Trimeld: both programs in one folder, a Start-menu
; entry, "Open with Trimeld" for .stl files, the licence, and an uninstaller
; that removes all of it. Built by the "installer" target of a Windows build:
;   makensis -DVERSION=1.0.0.0 -DWINDOW=trimeld.exe -DCONVERT=trimeld-convert.exe
;            -DLICENSE=LICENSE.txt -DICON=trimeld.ico -DOUTFILE=setup.exe installer.nsi
; /S installs (and the uninstaller removes) without a question, /D=FOLDER
; (last on the command line) names the folder.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include x64.nsh

!define APP "Trimeld"
!define PROGID "Trimeld.stl"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Trimeld"
!define APP_KEY "Software\Classes\Applications\trimeld.exe"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
; A second installation goes where the first one is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 Trimeld contributors, MIT License"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; No "Run Trimeld" on the last page: the installer runs elevated, and so
; would the window it started.

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The programs speak Polish; the installer speaks the user's language where
; it has it, Polish first.
!insertmacro MUI_LANGUAGE "Polish"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "${APP} needs 64-bit Windows."
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Trimeld" SecMain
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "/oname=trimeld.exe" "${WINDOW}"
    File "/oname=trimeld-convert.exe" "${CONVERT}"
    File "/oname=LICENSE.txt" "${LICENSE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The Start-menu entry, for every user.
    SetShellVarContext all
    CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\trimeld.exe"

    ; "Open with" for .stl files, without taking the default program from
    ; whichever program has it.
    WriteRegStr HKLM "${APP_KEY}" "FriendlyAppName" "${APP}"
    WriteRegStr HKLM "${APP_KEY}\SupportedTypes" ".stl" ""
    WriteRegStr HKLM "${APP_KEY}\shell\open\command" "" '"$INSTDIR\trimeld.exe" "%1"'
    WriteRegStr HKLM "Software\Classes\${PROGID}" "" "STL"
    WriteRegStr HKLM "Software\Classes\${PROGID}" "FriendlyTypeName" "STL"
    WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" '"$INSTDIR\trimeld.exe",0'
    WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open" "" "Open with ${APP}"
    WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\trimeld.exe" "%1"'
    WriteRegStr HKLM "Software\Classes\.stl\OpenWithProgids" "${PROGID}" ""

    ; Apps and features.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\trimeld.exe",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Trimeld contributors"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${APP}.lnk"

    DeleteRegKey HKLM "${APP_KEY}"
    DeleteRegKey HKLM "Software\Classes\${PROGID}"
    DeleteRegValue HKLM "Software\Classes\.stl\OpenWithProgids" "${PROGID}"
    ; .stl itself stays while another program has something there.
    DeleteRegKey /ifempty HKLM "Software\Classes\.stl\OpenWithProgids"
    DeleteRegKey /ifempty HKLM "Software\Classes\.stl"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"

    ; Only the files the installer put there: anything else of the user's
    ; keeps the folder.
    Delete "$INSTDIR\trimeld.exe"
    Delete "$INSTDIR\trimeld-convert.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
