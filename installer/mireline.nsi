; The Windows installer of the whole mireline.vst3 bundle (every module, Resources) into
; the system-wide VST3 folder, with an uninstaller in Programs and Features. Built by
; tools/windows-installer, which gives the defines:
;   VERSION  the product version (four numbers)    BUNDLE  the bundle folder to install
;   OUTFILE  the installer to write                 PRESETS (optional) a folder of .vstpreset files
;   PRESET_DELETES  with PRESETS: an include of one Delete line for each of its files
; An x86-64 installer: Windows on ARM64 runs it emulated, and it installs the bundle's
; ARM64 module there as everywhere. Exit status: 0 installed, 2 refused (a newer version
; is installed), 3 failed (the earlier installation is left as it was).
Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; The name ends in -setup.exe, as users look for; the manifest names the execution level,
; so Windows applies no installer-detection shims to it.
!pragma warning disable 9000

!include LogicLib.nsh
!include WordFunc.nsh
!include FileFunc.nsh

!define PRODUCT "Corvantine phaser example"
!define PUBLISHER "Sarovent"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sarovent Mireline"
!define UNINSTALLER_DIR "$PROGRAMFILES64\Sarovent\Mireline"
; With the shell folders set for all users, $APPDATA is the common application-data folder.
!define PRESET_DIR "$APPDATA\VST3 Presets\Sarovent\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$COMMONFILES64\VST3"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} (VST 3) installer"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 == 1
      MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} $0 is installed, which is newer than this installer's ${VERSION}. Uninstall it first (Settings, Apps) to go back to ${VERSION}." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; A failure before the new bundle is in place: the earlier installation is untouched.
!macro FailKeepingTheEarlier message
  RMDir /r "$INSTDIR\mireline.vst3.new"
  DetailPrint "${message}"
  MessageBox MB_ICONSTOP|MB_OK "${message} Nothing was changed: an earlier installation stays as it was." /SD IDOK
  SetErrorLevel 3
  Abort
!macroend

Section "Install"
  ; The new bundle goes beside the installed one first, whole, and then takes its place,
  ; so that a failure part-way leaves the earlier installation as it was and an upgrade
  ; leaves no file of the older version behind.
  RMDir /r "$INSTDIR\mireline.vst3.new"
  ClearErrors
  CreateDirectory "$INSTDIR\mireline.vst3.new"
  ${If} ${Errors}
    !insertmacro FailKeepingTheEarlier "Cannot write to $INSTDIR."
  ${EndIf}
  SetOutPath "$INSTDIR\mireline.vst3.new"
  ClearErrors
  File /r "${BUNDLE}\*"
  ${If} ${Errors}
    !insertmacro FailKeepingTheEarlier "Cannot write the bundle into $INSTDIR."
  ${EndIf}
  SetOutPath "$INSTDIR"
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\mireline.vst3\*.*"
    RMDir /r "$INSTDIR\mireline.vst3.old"
    Rename "$INSTDIR\mireline.vst3" "$INSTDIR\mireline.vst3.old"
    ${If} ${Errors}
      !insertmacro FailKeepingTheEarlier "Cannot replace $INSTDIR\mireline.vst3 (is a program using it?)."
    ${EndIf}
  ${EndIf}
  Rename "$INSTDIR\mireline.vst3.new" "$INSTDIR\mireline.vst3"
  ${If} ${Errors}
    Rename "$INSTDIR\mireline.vst3.old" "$INSTDIR\mireline.vst3"
    !insertmacro FailKeepingTheEarlier "Cannot put the new bundle in place in $INSTDIR."
  ${EndIf}
  RMDir /r "$INSTDIR\mireline.vst3.old"

!ifdef PRESETS
  ; The factory presets replace their own files only: a user's presets beside them stay.
  SetOutPath "${PRESET_DIR}"
  File "${PRESETS}\*.vstpreset"
!endif

  SetOutPath "${UNINSTALLER_DIR}"
  WriteUninstaller "${UNINSTALLER_DIR}\uninstall.exe"
  ${GetSize} "$INSTDIR\mireline.vst3" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (VST 3)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://www.sarovent.example"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR\mireline.vst3"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${UNINSTALLER_DIR}\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${UNINSTALLER_DIR}\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    StrCpy $0 "$COMMONFILES64\VST3\mireline.vst3"
  ${EndIf}
  RMDir /r "$0"
  ; The shared VST3 folder only when no other plug-in is left in it.
  RMDir "$COMMONFILES64\VST3"
!ifdef PRESETS
  ; Each factory preset by its name (PRESET_DELETES, written by tools/windows-installer),
  ; then the folder only when no preset of the user's is left in it.
  !include "${PRESET_DELETES}"
  RMDir "${PRESET_DIR}"
!endif
  ; The vendor's folders go only when nothing else of the vendor's is left in them.
  RMDir "$APPDATA\VST3 Presets\Sarovent"
  RMDir "$APPDATA\VST3 Presets"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "${UNINSTALLER_DIR}\uninstall.exe"
  RMDir "${UNINSTALLER_DIR}"
  RMDir "$PROGRAMFILES64\Sarovent"
SectionEnd
