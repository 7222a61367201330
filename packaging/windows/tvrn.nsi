; tvrn.nsi - the Windows installer: the window, the nightly tool, the
; library and its header, the examples, an uninstaller registered with
; Windows, a Start-menu entry and, when chosen, the nightly task.
;
; Built by the win64 build's download target (CMakeLists.txt beside it),
; which defines VERSION, OUTFILE, ICON (when it has one) and WITH_WINDOW
; (when tvrn_config.exe is among the files), and
; writes files.nsh (the File lines), remove_files.nsh (the Delete lines)
; and task_xml.nsh (writes the nightly task's XML to handle $1).
;
; Silent use: setup.exe /S installs without the task; /S /TASK with it;
; /D=FOLDER (last, unquoted) sets the folder.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define PRODUCT "Ethernet wall clocks"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tvrn"
!define TASK_NAME "Wall clocks"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\tvrn"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

Var DataDir

Section "Programs and library" SecMain
  SectionIn RO
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  !include "files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The window saves config.csv in its working folder: the one the task
  ; reads.
  StrCpy $DataDir "$APPDATA\tvrn"
  CreateDirectory "$DataDir"
!ifdef WITH_WINDOW
  SetOutPath "$DataDir"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tvrn_config.exe" "" \
    "$INSTDIR\tvrn_config.exe" 0
  SetOutPath "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tvrn_config.exe"
!endif

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Nightly task at 03:15 (Task Scheduler)" SecTask
  SetShellVarContext all
  StrCpy $DataDir "$APPDATA\tvrn"
  CreateDirectory "$DataDir"
  ; The same arguments as the Linux service, with this PC's folders.
  InitPluginsDir
  FileOpen $1 "$PLUGINSDIR\task.xml" w
  FileWriteWord $1 0xFEFF
  !include "task_xml.nsh"
  FileClose $1
  nsExec::ExecToLog 'schtasks /Create /TN "${TASK_NAME}" /XML "$PLUGINSDIR\task.xml" /F'
  Pop $0
  ${If} $0 != 0
    DetailPrint "schtasks could not create the task (code $0)"
    SetErrorLevel 2
  ${EndIf}
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/TASK" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecTask}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  ; Deleting a task that was never made only fails quietly.
  nsExec::ExecToLog 'schtasks /Delete /TN "${TASK_NAME}" /F'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !include "remove_files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\examples"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The data folder (the list, the log, the settings) is the user's: kept.
SectionEnd
