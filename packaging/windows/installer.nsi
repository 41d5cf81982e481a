; The Windows installer: a per-user install (no administrator rights) of the
; installed build of HalvernClient.exe, whose settings live in the user's
; %APPDATA%\Halvern, with a Start-menu entry and an uninstaller.
;
; makensis -DVERSION=1.0 -DPROGRAM=<exe> -DSAMPLE=<ini> -DREADME=<txt> -DOUTFILE=<exe> installer.nsi

Unicode true
; A 64-bit installer for a 64-bit program (and one that runs where only
; 64-bit Windows programs can, as under a 64-bit-only Wine).
Target amd64-unicode
!include "MUI2.nsh"

Name "Halvern"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Halvern"
InstallDirRegKey HKCU "Software\Halvern" "InstallDir"
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvern"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Halvern"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=HalvernClient.exe" "${PROGRAM}"
  File "/oname=README-Windows.txt" "${README}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The settings go where the user may write them. A sample is placed only
  ; when there are none yet: a reinstall keeps the user's own.
  CreateDirectory "$APPDATA\Halvern"
  SetOutPath "$APPDATA\Halvern"
  SetOverwrite off
  File "/oname=HalvernClient.ini" "${SAMPLE}"
  SetOverwrite on
  SetOutPath "$INSTDIR"

  CreateShortCut "$SMPROGRAMS\Halvern.lnk" "$INSTDIR\HalvernClient.exe"

  WriteRegStr HKCU "Software\Halvern" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Halvern"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Halvern"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\HalvernClient.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller removes the program and its entries; the user's settings in
; %APPDATA%\Halvern stay (they hold the site's device table and token).
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Halvern.lnk"
  Delete "$INSTDIR\HalvernClient.exe"
  Delete "$INSTDIR\README-Windows.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Halvern"
SectionEnd
