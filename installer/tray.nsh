; Ends a running Kestrane tray of this session before its program file is replaced or
; removed: WM_CLOSE to the tray's hidden window ends it cleanly (icon removed, exit 0),
; and the process is waited for so the file is no longer in use when we touch it.
; $TrayClosed is 1 afterwards when there was a tray to end, so it can be started again.

!include "LogicLib.nsh"
!include "WinMessages.nsh"

; The tray's window class is its application user model ID (-DAPP_ID, from the program's
; native/tray_window.h).
!define /ifndef TRAY_WINDOW_CLASS "${APP_ID}"
!define /ifndef SYNCHRONIZE 0x00100000

Var TrayClosed

!macro CloseRunningTray
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  ; Normally one tray; a second pass catches one that was starting up meanwhile.
  StrCpy $R3 0
  ${Do}
    FindWindow $R0 "${TRAY_WINDOW_CLASS}"
    ${IfThen} $R0 == 0 ${|} ${ExitDo} ${|}
    DetailPrint "正在关闭正在运行的 Kestrane……"
    StrCpy $TrayClosed 1
    System::Call "user32::GetWindowThreadProcessId(p $R0, *i .r11) i"
    System::Call "kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i $R1) p .r12"
    ; A hung tray must not hang the installer: the message and the wait both time out.
    SendMessage $R0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${If} $R2 != 0
      System::Call "kernel32::WaitForSingleObject(p $R2, i 10000) i"
      System::Call "kernel32::CloseHandle(p $R2)"
    ${Else}
      Sleep 1000
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${LoopUntil} $R3 >= 3
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
!macroend
