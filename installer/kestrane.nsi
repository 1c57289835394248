; Kestrane's Windows installer: per-machine, 64-bit, in simplified Chinese.
; Built by scripts/package, which passes the paths of the built files:
;   makensis -DEXE=... -DAPP_ID_HELPER=... -DSTART_HELPER=... -DDESKTOP_USER_HELPER=... -DAPP_ID=...
;            -DOUTFILE=... -DVERSION=... [-DSIGN=...] installer/kestrane.nsi

Unicode true
; A 64-bit installer: it must run where there is no 32-bit subsystem, and it then sees
; the 64-bit Program Files and registry without redirection.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef EXE | APP_ID_HELPER | START_HELPER | DESKTOP_USER_HELPER | OUTFILE | VERSION | APP_ID
  !error "pass -DEXE, -DAPP_ID_HELPER, -DSTART_HELPER, -DDESKTOP_USER_HELPER, -DOUTFILE, -DVERSION and -DAPP_ID (scripts/package does)"
!endif

; The uninstaller is written into the installer as it is built, so it is signed then: SIGN
; is a command that signs the file it is given in place. (The installer itself is signed
; afterwards, by scripts/package.)
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif

; Terminal-server aware (IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE), as the program is
; linked: a Remote Desktop server applies no compatibility shims to the installer or the
; uninstaller. NSIS's stub already has dynamic base, high-entropy VA and NX.
PEDllCharacteristics 0x8000 0

!define PRODUCT "Kestrane"
!define PUBLISHER "Harbolt"
!define PROGRAM "quorvane_velacore.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "QuorvaneUI"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The exit code of a silent install refused because a newer version is installed; the one
; Windows gives that situation (ERROR_PRODUCT_VERSION), so deployment tools recognise it.
!define EXIT_NEWER_INSTALLED 1638
; The Windows Installer package's UpgradeCode (installer/kestrane.wxs): its installation,
; whatever its version, is found by this code.
; The exit code when the MSI's installation is there (also ERROR_PRODUCT_VERSION: "another
; version of this product is already installed").
!define EXIT_MSI_INSTALLED 1638
; The exit code of a silent install refused for its folder (NSIS's own "aborted by script").
!define EXIT_FOLDER_REFUSED 2
!define MSI_UPGRADE_CODE "{A5D2CBA8-F51B-4D0E-94C5-CBC67A91BC55}"
; The service's token file, which the program's copy_authtoken mode copies into a profile.
!define SERVICE_DIR "$APPDATA\Quorvane"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The autostart repair of the program looks here first.
InstallDir "$PROGRAMFILES64\${PUBLISHER}"
; An upgrade goes to the folder of the installed copy, which its uninstaller entry records.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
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
!include "WordFunc.nsh"
!include "tray.nsh"

; The folder and version of the installed copy; both empty on a first installation.
Var InstalledDir
Var InstalledVersion

!define MUI_ICON "${__FILEDIR__}/../resources/app.ico"
!define MUI_UNICON "${__FILEDIR__}/../resources/app.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE RefuseFolderOutsideProgramFiles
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

  ; The shortcut's working folder is the output folder: the system folder, so that the
  ; program never starts on a drive whose \ProgramData someone else made.
  SetOutPath "$SYSDIR"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  SetOutPath "$INSTDIR"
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

; The service's token file is readable by administrators only, so a tray that finds no copy
; in its user's profile asks for administrator rights to copy it (copy_authtoken). The
; installer has those rights already: it runs the same copy for the user who started it, so
; that user's first tray start finds the token and asks nothing. When the installer's
; account is not the desktop's user (another administrator answered the prompt, or a
; deployment tool installs with no one signed in), its profile is the wrong one and nothing
; is copied; that user's tray asks once at its first start, as without this step.
Section "-CopyServiceToken"
  SetShellVarContext all
  ${IfNot} ${FileExists} "${SERVICE_DIR}\One\authtoken.secret"
  ${AndIfNot} ${FileExists} "${SERVICE_DIR}\authtoken.secret"
    Return
  ${EndIf}
  InitPluginsDir
  File "/oname=$PLUGINSDIR\desktop_user.exe" "${DESKTOP_USER_HELPER}"
  nsExec::Exec '"$PLUGINSDIR\desktop_user.exe"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "安装程序不是以当前桌面用户的身份运行的，未为其复制服务的令牌。"
    Return
  ${EndIf}
  ; The program creates the profile's folders itself, refusing links on the way: the
  ; installer creates nothing in a folder the user controls. It starts in the system folder,
  ; as everywhere (it also moves there itself before it reads the service's folders).
  Push $OUTDIR
  SetOutPath "$SYSDIR"
  nsExec::Exec '"$INSTDIR\${PROGRAM}" copy_authtoken "$PROFILE"'
  Pop $0
  Pop $1
  SetOutPath $1
SectionEnd

; Last: the program, shortcut and login start are in place when the tray comes back.
Section "-RestartTray"
  Call RestartClosedTray
SectionEnd

Function .onInit
  SetShellVarContext all
  ; An installation made with the MSI is the deployment tool's to upgrade and remove: this
  ; installer would add a second uninstall entry for the same files and leave the MSI's
  ; record of them stale. Refused, as the MSI refuses to install over this installer's copy.
  StrCpy $1 ""
  System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  ${If} $0 == 0
    MessageBox MB_OK|MB_ICONSTOP \
      "此计算机上的 ${PRODUCT} 是用 Windows Installer 程序包（MSI）安装的。$\r$\n$\r$\n请用较新的 MSI 程序包升级它，或先在“应用和功能”中卸载它，再运行此安装程序。" \
      /SD IDOK
    SetErrorLevel ${EXIT_MSI_INSTALLED}
    Quit
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallString"
  ${If} ${Errors}
    ; A first installation: start at login, unless the value already starts another
    ; program that exists (someone else's choice, left alone).
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${IfNot} ${Errors}
      Push $0
      Call UnquotedPath
      Pop $0
      ${If} ${FileExists} "$0"
        SectionSetFlags ${SecAutostart} 0
      ${EndIf}
    ${EndIf}
    ; The directory page checks a folder chosen there; a silent install has no page.
    ${If} ${Silent}
      Call RefuseFolderOutsideProgramFiles
    ${EndIf}
    Return
  ${EndIf}

  ReadRegStr $InstalledDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $InstalledVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ; InstallDirRegKey has chosen the folder, but /D= overrides it: an upgrade into another
  ; folder would leave the installed copy behind, still starting at login, and no entry to
  ; uninstall it by.
  ${If} $InstalledDir != ""
    StrCpy $INSTDIR $InstalledDir
  ${EndIf}
  ; An upgrade has no directory page either.
  ${If} $InstalledDir != ""
  ${OrIf} ${Silent}
    Call RefuseFolderOutsideProgramFiles
  ${EndIf}

  ${If} $InstalledVersion != ""
    ${VersionCompare} "$InstalledVersion" "${VERSION}" $0
    ${If} $0 == 1
      ; Asked before anything is touched; a silent install takes the answer no.
      MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 \
        "此计算机上已安装较新版本的 ${PRODUCT}（$InstalledVersion）。$\r$\n$\r$\n是否用较旧的版本 ${VERSION} 替换它？" \
        /SD IDNO IDYES downgrade
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
      downgrade:
    ${EndIf}
  ${EndIf}

  ; The login start is rewritten only where it started the installed copy: the tray's menu
  ; may have turned it off, or the user pointed it at another program.
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} ${Errors}
    SectionSetFlags ${SecAutostart} 0
  ${Else}
    Push $0
    Call UnquotedPath
    Pop $0
    ${If} $0 != "$INSTDIR\${PROGRAM}"
      SectionSetFlags ${SecAutostart} 0
    ${EndIf}
  ${EndIf}
FunctionEnd

; A failed upgrade still gives back the tray it closed, if a program is left to start.
Function .onInstFailed
  Call RestartClosedTray
FunctionEnd

; The program runs with administrator rights from its folder (the token copy, the
; uninstaller) and, through the Run value, for every user: its folder must be one that only
; administrators can change. Program Files is; a folder elsewhere (C:\Harbolt) inherits
; "Users: Modify" from the drive. Refused, with the reason, on the directory page (which
; stays open) and before a silent install or an upgrade (which ends).
Function RefuseFolderOutsideProgramFiles
  ; The full form, so that "..\" cannot lead out of Program Files.
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r0, p 0) i .r1'
  StrLen $2 "$PROGRAMFILES64\"
  StrCpy $3 $0 $2
  ${If} $1 <> 0
  ${AndIf} $3 == "$PROGRAMFILES64\"
    Return
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP \
    "只能安装到“$PROGRAMFILES64”中的文件夹：$\r$\n$INSTDIR$\r$\n$\r$\n${PRODUCT} 会以管理员权限运行，而其他位置的文件夹通常允许普通用户修改其中的程序。请选择“$PROGRAMFILES64”中的文件夹。" \
    /SD IDOK
  ${If} ${Silent}
  ${OrIf} $InstalledDir != ""
    SetErrorLevel ${EXIT_FOLDER_REFUSED}
    Quit
  ${EndIf}
  Abort
FunctionEnd

Function SkipDirectoryOnUpgrade
  ${If} $InstalledDir != ""
    Abort
  ${EndIf}
FunctionEnd

; Starts the tray that CloseRunningTray ended, as the user of the desktop: the installer
; runs elevated, and a tray it started itself would run as administrator.
Function RestartClosedTray
  ${If} $TrayClosed != 1
  ${OrIfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    Return
  ${EndIf}
  InitPluginsDir
  File "/oname=$PLUGINSDIR\start_unelevated.exe" "${START_HELPER}"
  nsExec::Exec '"$PLUGINSDIR\start_unelevated.exe" "$INSTDIR\${PROGRAM}"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "无法重新启动 ${PRODUCT}，请从“开始”菜单启动它。"
  ${EndIf}
FunctionEnd

; The path a Run value names: Windows starts "C:\a b\x.exe" with its quotes as C:\a b\x.exe.
; Takes the value from the stack and leaves the path there.
Function UnquotedPath
  Exch $0
  Push $1
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $1 $0 1 -1
    ${If} $1 == '"'
      StrCpy $0 $0 -1
    ${EndIf}
  ${EndIf}
  Pop $1
  Exch $0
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
