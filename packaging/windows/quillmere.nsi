; Quillmere's installer for one user: no administrator rights, the program in
; %LOCALAPPDATA%\Programs\Quillmere with templates\ and static\ beside it (where the
; program looks for them first), a Start-menu entry, and an uninstaller registered for
; the user. The user's data (%APPDATA%\Quillmere_Data) is neither made nor removed here.
;
; Built by the quillmere_installer target (cmake/windows_product.cmake), which defines
;   QM_VERSION     the program's version, as CMake's project() has it
;   QM_EXECUTABLE  the quillmere.exe to install
;   QM_RESOURCES   the folder holding templates/ and static/
;   QM_ICON        the program's icon
;   QM_OUTFILE     the installer to write
; and reads this file as UTF-8.

Unicode true
; The program is 64-bit only, and so is its installer (Wine's 64-bit build runs no other).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define QM_NAME "Quillmere"
!define QM_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmere"
!define QM_SHORTCUT "$SMPROGRAMS\Quillmere.lnk"

Name "${QM_NAME}"
OutFile "${QM_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillmere"
; A later version goes where the earlier one is.
InstallDirRegKey HKCU "${QM_UNINSTALL_KEY}" "InstallLocation"
BrandingText "${QM_NAME} ${QM_VERSION}"

VIProductVersion "${QM_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${QM_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${QM_NAME}"
VIAddVersionKey /LANG=0 "FileDescription" "${QM_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${QM_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${QM_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "The Quillmere developers"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${QM_ICON}"
!define MUI_UNICON "${QM_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillmere.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used when the user's own is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Hebrew"

LangString QM_RUNNING ${LANG_ENGLISH} "Quillmere is running. Close its page in the browser, wait a few seconds, and try again."
LangString QM_RUNNING ${LANG_HEBREW} "Quillmere פועלת כעת. סגרו את הדף שלה בדפדפן, המתינו מספר שניות ונסו שוב."

; The mark a running Quillmere holds (platform/running_mark_win.cpp), in the session's
; own namespace, and the access right that is enough to open it.
!define QM_RUNNING_MARK "Local\Quillmere.Running"
!define QM_SYNCHRONIZE 0x00100000

; Sets $R9 to 1 while Quillmere runs, else to 0: its mark is held (any Quillmere of
; this session), or the installed quillmere.exe cannot be opened for writing (a
; Quillmere too old to hold the mark). The error flag is read once, into $R9, as
; LogicLib's test of it clears it.
!macro QM_FIND_RUNNING
  StrCpy $R9 0
  System::Call 'kernel32::OpenMutexW(i ${QM_SYNCHRONIZE}, i 0, w "${QM_RUNNING_MARK}") p .R8'
  ${If} $R8 P<> 0
    System::Call 'kernel32::CloseHandle(p R8)'
    StrCpy $R9 1
  ${ElseIf} ${FileExists} "$INSTDIR\quillmere.exe"
    ClearErrors
    FileOpen $R8 "$INSTDIR\quillmere.exe" a
    ${If} ${Errors}
      StrCpy $R9 1
    ${Else}
      FileClose $R8
    ${EndIf}
  ${EndIf}
!macroend

; The program runs until its page has been closed for a few seconds, and its files
; cannot be replaced or removed meanwhile: nothing is touched until it has ended.
; Asks until it has, or the user gives up; a silent run gives up at once, with a
; non-zero status.
!macro QM_WAIT_UNTIL_CLOSED
  ${Do}
    !insertmacro QM_FIND_RUNNING
    ${If} $R9 == 0
      ${ExitDo}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(QM_RUNNING)" /SD IDCANCEL IDRETRY +3
    SetErrorLevel 2
    Abort
  ${Loop}
!macroend

Section "Quillmere"
  SetShellVarContext current
  !insertmacro QM_WAIT_UNTIL_CLOSED
  ; Files a former version had and this one has not must not linger; only an
  ; install of the program is cleared, never a folder that merely has these names.
  ${If} ${FileExists} "$INSTDIR\quillmere.exe"
    RMDir /r "$INSTDIR\templates"
    RMDir /r "$INSTDIR\static"
  ${EndIf}

  SetOutPath "$INSTDIR\templates"
  File /r "${QM_RESOURCES}/templates/*.*"
  SetOutPath "$INSTDIR\static"
  File /r "${QM_RESOURCES}/static/*.*"
  ; Last, so the shortcut starts the program in its own folder.
  SetOutPath "$INSTDIR"
  File "/oname=quillmere.exe" "${QM_EXECUTABLE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${QM_SHORTCUT}" "$INSTDIR\quillmere.exe" "" "$INSTDIR\quillmere.exe" 0

  WriteRegStr HKCU "${QM_UNINSTALL_KEY}" "DisplayName" "${QM_NAME}"
  WriteRegStr HKCU "${QM_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillmere.exe,0"
  WriteRegStr HKCU "${QM_UNINSTALL_KEY}" "DisplayVersion" "${QM_VERSION}"
  WriteRegStr HKCU "${QM_UNINSTALL_KEY}" "Publisher" "${QM_NAME}"
  WriteRegStr HKCU "${QM_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${QM_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${QM_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${QM_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${QM_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${QM_UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the installer put there and nothing else: the data folder, and
; whatever else the user keeps in the install folder, stay.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro QM_WAIT_UNTIL_CLOSED
  Delete "$INSTDIR\quillmere.exe"
  RMDir /r "$INSTDIR\templates"
  RMDir /r "$INSTDIR\static"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${QM_SHORTCUT}"
  DeleteRegKey HKCU "${QM_UNINSTALL_KEY}"
SectionEnd
