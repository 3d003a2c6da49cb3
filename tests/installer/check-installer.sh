#!/bin/sh
# check-installer.sh WINE-RUN WORK BUNDLE VERSION: the Windows installer of BUNDLE, built
# by tools/windows-installer, run silently under Wine (WINE-RUN, cmake/wine-run) in fresh
# prefixes under WORK, checked by its files and keys rather than its exit status alone:
# an install puts every file of the bundle byte for byte into the system-wide VST3 folder,
# the presets into the common application-data folder, and the keys Programs and Features
# reads; an older installation is upgraded in place with none of its files left; a
# downgrade and an install into a folder that cannot be written are refused, with their
# exit status, and leave the earlier installation as it was; the uninstaller leaves no
# file, folder or key that was not there before.
set -eu
wine_run=$1
work=$2
bundle=$3
version=$4
tools=$(dirname "$0")/../../tools
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sarovent Mireline'
fail=0
failed() { echo "FAILED: $*"; fail=1; }

# A run stopped while a folder was immutable would leave a tree no one can remove.
unlock() { [ -z "${locked:-}" ] || chattr -i "$locked" 2>/dev/null || true; }
trap unlock EXIT
[ ! -d "$work" ] || chattr -R -i "$work" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work/presets" "$work/old-bundle"
printf 'a factory preset\n' >"$work/presets/Slow sweep.vstpreset"
# The older version: another installer's bundle, with a file the new one does not have.
cp -R "$bundle/." "$work/old-bundle/"
printf 'only in the older version\n' >"$work/old-bundle/Contents/Resources/older.txt"
old_version=0.9.0.0
"$tools/windows-installer" "$bundle" "$version" "$work/mireline-$version-setup.exe" "$work/presets"
"$tools/windows-installer" "$work/old-bundle" "$old_version" "$work/mireline-$old_version-setup.exe"

prefix=
vst3=
start_prefix() {  # start_prefix NAME: a new Wine prefix, and its VST3 folder
    prefix=$work/$1
    vst3="$prefix/drive_c/Program Files/Common Files/VST3"
    "$wine_run" "$prefix" cmd.exe /c exit
}
run() {  # run PROGRAM ARGUMENTS...: in the prefix; waits for every process it started
    status=0
    "$wine_run" "$prefix" "$@" || status=$?
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -w
    return $status
}
value() {  # value NAME: the uninstall key's value NAME, as reg shows it
    run reg.exe query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"
}
snapshot() {  # snapshot FILE: every path of drive_c and the keys under Uninstall
    (cd "$prefix/drive_c" && find . | grep -v '^\./windows/temp\|^\./users/[^/]*/Temp' | sort)
    run reg.exe query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' | tr -d '\r' | grep -i '^HKEY' | sort
}
same_bundle() {  # same_bundle BUNDLE WHAT: the installed bundle is BUNDLE, file for file and byte for byte
    diff -r "$1" "$vst3/mireline.vst3" >/dev/null || { failed "$2: the installed bundle differs from the one packed"; diff -r "$1" "$vst3/mireline.vst3" | head -5; }
}
expect_status() {  # expect_status WANTED WHAT PROGRAM...
    wanted=$1 what=$2
    shift 2
    got=0
    run "$@" || got=$?
    [ "$got" = "$wanted" ] || failed "$what: exit status $got, expected $wanted"
}

echo "-- install, then uninstall"
start_prefix fresh
snapshot >"$work/before.txt"
expect_status 0 install "$work/mireline-$version-setup.exe" /S
same_bundle "$bundle" install
ls "$vst3" | grep -qv '^mireline.vst3$' && failed "install: more than the bundle in the VST3 folder: $(ls "$vst3")"
presets="$prefix/drive_c/ProgramData/VST3 Presets/Sarovent/Corvantine phaser example"
cmp -s "$work/presets/Slow sweep.vstpreset" "$presets/Slow sweep.vstpreset" || failed "install: the preset is not in $presets"
[ "$(value DisplayName)" = "Corvantine phaser example (VST 3)" ] || failed "DisplayName: '$(value DisplayName)'"
[ "$(value DisplayVersion)" = "$version" ] || failed "DisplayVersion: '$(value DisplayVersion)'"
[ "$(value Publisher)" = Sarovent ] || failed "Publisher: '$(value Publisher)'"
# The files' sizes in KiB, as Programs and Features shows them; within one of rounding.
size_kib=$(find "$vst3/mireline.vst3" -type f -printf '%s\n' | awk '{ bytes += $1 } END { print int(bytes / 1024) }')
reported=$(( $(value EstimatedSize) ))
[ "$reported" -ge $((size_kib - 1)) ] && [ "$reported" -le $((size_kib + 1)) ] ||
    failed "EstimatedSize: $reported KiB for files of $size_kib KiB"
quiet=$(value QuietUninstallString)
[ "$quiet" = '"C:\Program Files\Sarovent\Mireline\uninstall.exe" /S' ] || failed "QuietUninstallString: '$quiet'"
[ -f "$prefix/drive_c/Program Files/Sarovent/Mireline/uninstall.exe" ] || failed "no uninstaller where UninstallString points"
expect_status 0 uninstall 'C:\Program Files\Sarovent\Mireline\uninstall.exe' /S
snapshot >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >"$work/left.txt" || { failed "uninstall left or took these:"; cat "$work/left.txt"; }

echo "-- a preset of the user's beside the factory ones outlives install and uninstall"
start_prefix own-preset
presets="$prefix/drive_c/ProgramData/VST3 Presets/Sarovent/Corvantine phaser example"
mkdir -p "$presets"
printf 'my own sweep\n' >"$presets/My sweep.vstpreset"
expect_status 0 "install beside a user's preset" "$work/mireline-$version-setup.exe" /S
cmp -s "$work/presets/Slow sweep.vstpreset" "$presets/Slow sweep.vstpreset" || failed "install beside a user's preset: no factory preset"
expect_status 0 "uninstall beside a user's preset" 'C:\Program Files\Sarovent\Mireline\uninstall.exe' /S
[ "$(cat "$presets/My sweep.vstpreset" 2>/dev/null)" = "my own sweep" ] || failed "the user's own preset is gone"
[ -e "$presets/Slow sweep.vstpreset" ] && failed "uninstall left the factory preset beside the user's"

echo "-- an older version, a failed upgrade, the upgrade, a downgrade"
start_prefix upgrade
expect_status 0 "older install" "$work/mireline-$old_version-setup.exe" /S
same_bundle "$work/old-bundle" "older install"
# A folder that cannot be written, even by root: the file system's immutable attribute.
locked=$vst3
chattr +i "$vst3" || failed "chattr +i cannot make $vst3 unwritable here, so the failed install is not checked"
expect_status 3 "install into an unwritable folder" "$work/mireline-$version-setup.exe" /S
unlock
locked=
same_bundle "$work/old-bundle" "after the failed install"
[ "$(value DisplayVersion)" = "$old_version" ] || failed "after the failed install, DisplayVersion: '$(value DisplayVersion)'"
expect_status 0 upgrade "$work/mireline-$version-setup.exe" /S
same_bundle "$bundle" upgrade
[ "$(value DisplayVersion)" = "$version" ] || failed "after the upgrade, DisplayVersion: '$(value DisplayVersion)'"
ls "$vst3" | grep -qv '^mireline.vst3$' && failed "upgrade: more than the bundle in the VST3 folder: $(ls "$vst3")"
expect_status 2 downgrade "$work/mireline-$old_version-setup.exe" /S
same_bundle "$bundle" "after the refused downgrade"
[ "$(value DisplayVersion)" = "$version" ] || failed "after the downgrade, DisplayVersion: '$(value DisplayVersion)'"

[ "$fail" = 0 ] && echo "installed, upgraded, refused and uninstalled as expected"
exit $fail
