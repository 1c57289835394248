; Kestrane's Windows installer: per-machine, 64-bit, in simplified Chinese.
; Built by scripts/package, which passes the paths of the built files:
;   makensis -DEXE=... -DAPP_ID_HELPER=... -DOUTFILE=... -DVERSION=... installer/kestrane.nsi

Unicode true
; A 64-bit installer: it must run where there is no 32-bit subsystem, and it then sees
; the 64-bit Program Files and registry without redirection.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef EXE | APP_ID_HELPER | OUTFILE | VERSION
  !error "pass -DEXE, -DAPP_ID_HELPER, -DOUTFILE and -DVERSION (scripts/package does)"
!endif

!define PRODUCT "Kestrane"
!define PUBLISHER "Harbolt"
!define PROGRAM "quorvane_velacore.exe"
; The tray's window class and application user model ID.
!define APP_ID "com.quorvane.quorvane.Velacore"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "QuorvaneUI"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The autostart repair of the program looks here first.
InstallDir "$PROGRAMFILES64\${PUBLISHER}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© ${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "tray.nsh"

!define MUI_ICON "${__FILEDIR__}/../resources/app.ico"
!define MUI_UNICON "${__FILEDIR__}/../resources/app.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext all
  ; An older copy's tray holds the program file open; ask it to end first.
  !insertmacro CloseRunningTray
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  ; The ID ties the shortcut's name and icon to the program's notifications.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\shortcut_app_id.exe" "${APP_ID_HELPER}"
  nsExec::Exec '"$PLUGINSDIR\shortcut_app_id.exe" "${SHORTCUT}" "${APP_ID}"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "无法为快捷方式设置应用程序标识（$0）。"
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; Only our two files: the folder may hold other programs of the publisher.
  ${GetSize} "$INSTDIR" "/M=${PROGRAM} /S=0K /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR" "/M=${UNINSTALLER} /S=0K /G=0" $3 $1 $2
  IntOp $0 $0 + $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The same value the tray's own menu entry writes, for the user running the installer.
Section "登录 Windows 时启动 ${PRODUCT}" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" "$INSTDIR\${PROGRAM}"
SectionEnd

Function .onInit
  SetShellVarContext all
  ; An upgrade keeps the user's choice: the tray's menu may have turned autostart off.
  ClearErrors
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallString"
  ${IfNot} ${Errors}
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} ${Errors}
      SectionSetFlags ${SecAutostart} 0
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro CloseRunningTray
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not /r: other programs of the publisher may share the folder.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  ; A Run value naming another copy of the program is the user's own; leave it.
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${IfNot} ${Errors}
  ${AndIf} $0 == "$INSTDIR\${PROGRAM}"
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The user's saved networks under %LOCALAPPDATA%\Quorvane are theirs and stay.
SectionEnd
