#!/usr/bin/env bash
# The Debian package, as scripts/package-linux makes it from a Linux build:
#   package_linux_test.sh <source dir> <Linux build dir> <work dir>
#
# It holds exactly the listed files with Debian's modes, its control data
# (name, version from the project, the machine's architecture, computed
# dependencies: the package of every library each program links,
# maintainer scripts) is right, lintian finds no error and no warning the
# README does not explain, the extracted vantrel-cli runs (--help, inspect
# on the packaged sample), the manual page renders without warnings, every
# command and option of the usage text is in the manual page (in its
# command's section) and in the completion (which also completes ports,
# paces, faults, files and folders), the udev rule parses, and the
# maintainer scripts never fail over udev. The station window: its desktop
# entry is valid and names the packaged program and icon, its icons are the
# artwork's at their sizes, its manual page renders and describes every
# option of its usage text and every key of a station file, and the
# extracted VantrelStation answers --help without a display and runs a
# simulated bench offscreen on the packaged sample. Nothing is installed
# into this machine.
set -euo pipefail
source_dir=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the package, made by the script from this build ---------------------
out=$(VANTREL_PACKAGE_BUILD_DIR="$build" VANTREL_DIST_DIR="$work/dist" "$source_dir/scripts/package-linux" 2>"$work/stderr") ||
  { cat "$work/stderr"; echo "FAIL: scripts/package-linux failed"; exit 1; }
deb=$(printf '%s\n' "$out" | tail -n 1)
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
release=$(sed -n 's/^VANTREL_PACKAGE_RELEASE:STRING=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -n "$version" ] || { echo "FAIL: no project version in CMakeLists.txt"; exit 1; }
[ -n "$release" ] || { echo "FAIL: no VANTREL_PACKAGE_RELEASE in the build's cache"; exit 1; }
version=$version-$release
[ "$deb" = "$work/dist/vantrel_${version}_${arch}.deb" ] || { echo "FAIL: last line: '$deb'"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }

# lintian ran in the script: no error, and each warning is one the README
# explains.
if grep -q '^E: ' "$work/stderr"; then fail "lintian errors:"; grep '^E: ' "$work/stderr"; fi
grep -E '^[WI]: ' "$work/stderr" | sed 's/^/lintian: /' || true
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/stderr" | sort -u); do
  grep -q "^- warning \`$tag\`" "$source_dir/README.md" || fail "lintian warning $tag is not explained in the README"
done

# --- control data ---------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vantrel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" == *"<"*@*">" ]] || fail "Maintainer: $(field Maintainer)"
# Computed from the programs' libraries, so Qt is among them, the window's
# too.
depends=$(field Depends)
depends_on() { [[ ", $depends," =~ ,\ "$1"[\ ,] ]]; }
for lib in libc6 libqt6core6 libqt6serialport6 libqt6gui6 libqt6widgets6 libqt6multimedia6; do
  depends_on "$lib" || fail "Depends lacks $lib: $depends"
done
[ -n "$(field Description)" ] || fail "no Description"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf -)
for script in postinst postrm; do
  grep -Eq "^-rwxr-xr-x root/root .* \./$script\$" <<<"$control" || fail "control script $script missing or not 0755: $control"
done

# --- contents and modes ---------------------------------------------------
doc=/usr/share/doc/vantrel
# The window's icon in every size the artwork has (res/icon_<size>.png).
icon_sizes=()
for icon in "$source_dir"/res/icon_*.png; do
  size=${icon##*/icon_}
  icon_sizes+=("${size%.png}")
done
[ ${#icon_sizes[@]} -ge 1 ] || fail "no icon in res/"
expected=$( {
  echo "-rwxr-xr-x /usr/bin/vantrel-cli"
  echo "-rwxr-xr-x /usr/bin/VantrelStation"
  echo "-rw-r--r-- /usr/share/man/man1/vantrel-cli.1.gz"
  echo "-rw-r--r-- /usr/share/man/man1/VantrelStation.1.gz"
  echo "-rw-r--r-- /usr/share/applications/vantrel-station.desktop"
  for size in "${icon_sizes[@]}"; do
    echo "-rw-r--r-- /usr/share/icons/hicolor/${size}x$size/apps/vantrel-station.png"
    echo "drwxr-xr-x /usr/share/icons/hicolor/${size}x$size"
    echo "drwxr-xr-x /usr/share/icons/hicolor/${size}x$size/apps"
  done
  echo "-rw-r--r-- /usr/share/bash-completion/completions/vantrel-cli"
  echo "-rw-r--r-- /usr/lib/udev/rules.d/60-vantrel.rules"
  for f in README.md Vantrel.html copyright changelog.Debian.gz; do echo "-rw-r--r-- $doc/$f"; done
  (cd "$source_dir" && find Data -type f) | sed "s|^|-rw-r--r-- $doc/|"
  for d in /usr /usr/bin /usr/lib /usr/lib/udev /usr/lib/udev/rules.d /usr/share /usr/share/man /usr/share/man/man1 \
           /usr/share/applications /usr/share/icons /usr/share/icons/hicolor \
           /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/doc "$doc" "$doc/Data"; do
    echo "drwxr-xr-x $d"
  done
  (cd "$source_dir" && find Data -mindepth 1 -type d) | sed "s|^|drwxr-xr-x $doc/|"
} | sort)
listing=$(dpkg-deb -c "$deb")
actual=$(awk '{ p = $6; sub(/^\./, "", p); sub(/\/$/, "", p); print $1, p }' <<<"$listing" | sort)
if [ "$actual" != "$expected" ]; then
  fail "the package holds other files or modes:"; diff <(echo "$expected") <(echo "$actual") || true
fi
owners=$(awk '{ print $2 }' <<<"$listing" | sort -u)
[ "$owners" = root/root ] || fail "owners: $owners"

# --- the extracted files ----------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
cli=$root/usr/bin/vantrel-cli
station=$root/usr/bin/VantrelStation
declare -A linked_by=()
for program in "$cli" "$station"; do
  if readelf -S "$program" | grep -Eq '\.symtab|\.debug_|\.comment'; then fail "${program##*/} is not stripped"; fi
  for lib in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    linked_by[$lib]+=" ${program##*/}"
  done
done
# Each library a program links comes from a package in Depends: the one
# that holds it in this architecture's folder (one dpkg -S for all).
patterns=()
for lib in "${!linked_by[@]}"; do patterns+=("*/$multiarch/$lib"); done
holders=$(dpkg -S "${patterns[@]}" 2>/dev/null |
  awk -F': ' '{ n = split($2, p, "/"); sub(/:[a-z0-9]+$/, "", $1); print p[n], $1 }' | sort -u) || true
for lib in "${!linked_by[@]}"; do
  owner=$(awk -v lib="$lib" '$1 == lib { print $2; exit }' <<<"$holders")
  if [ -z "$owner" ]; then
    fail "$lib (linked by${linked_by[$lib]}) is in no installed package"
  elif ! depends_on "$owner"; then
    fail "$lib (linked by${linked_by[$lib]}) is $owner's, which Depends lacks: $depends"
  fi
done
[ ${#linked_by[@]} -ge 5 ] || fail "the programs link only: ${!linked_by[*]}"
cmp "$source_dir/packaging/60-vantrel.rules" "$root/usr/lib/udev/rules.d/60-vantrel.rules" || fail "udev rule differs"
cmp "$source_dir/packaging/vantrel-cli.bash-completion" "$root/usr/share/bash-completion/completions/vantrel-cli" ||
  fail "completion differs"
cmp "$source_dir/README.md" "$root$doc/README.md" || fail "README differs"
cmp "$source_dir/ui/Vantrel.html" "$root$doc/Vantrel.html" || fail "help page differs"
diff -r "$source_dir/Data" "$root$doc/Data" || fail "sample data differs"
# gzip -9n: no name, no time stamp; and the source, byte for byte.
for pair in "vantrel-cli.1:$root/usr/share/man/man1/vantrel-cli.1.gz" \
            "VantrelStation.1:$root/usr/share/man/man1/VantrelStation.1.gz" "changelog:$root$doc/changelog.Debian.gz"; do
  gz=${pair#*:}
  [ "$(od -An -tx1 -j4 -N4 "$gz" | tr -d ' ')" = 00000000 ] || fail "$gz carries a time stamp"
  [ $(( $(od -An -tu1 -j3 -N1 "$gz") & 8 )) -eq 0 ] || fail "$gz carries a file name"
  gzip -dc "$gz" | cmp - "$source_dir/packaging/${pair%%:*}" || fail "$gz differs from packaging/${pair%%:*}"
done
# The newest changelog entry is this version.
top=$(gzip -dc "$root$doc/changelog.Debian.gz" | head -n 1)
[[ "$top" == "vantrel ($version) "* ]] || fail "changelog's newest entry is not $version: $top"

# The packaged program runs, and reads the packaged sample medium as the
# build's program reads the source's.
help=$("$cli" --help) || fail "vantrel-cli --help failed"
[ "$help" = "$("$build/bin/vantrel-cli" --help)" ] || fail "packaged --help differs from the build's"
report=$("$cli" inspect --program-dir "$root$doc") || fail "inspect on the packaged sample failed"
reference=$("$build/bin/vantrel-cli" inspect --program-dir "$source_dir")
[ "${report//$root$doc/DIR}" = "${reference//$source_dir/DIR}" ] ||
  fail "inspect report differs:"$'\n'"$report"$'\n'"expected:"$'\n'"$reference"
grep -q '^image sha256: [0-9a-f]\{64\}$' <<<"$report" || fail "no image digest in: $report"

# --- the manual page --------------------------------------------------------
command -v groff >/dev/null || fail "groff is missing (groff-base)"
page=$root/usr/share/man/man1/vantrel-cli.1.gz
rendered=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>"$work/man-warnings" | col -b) || fail "man -l failed"
[ ! -s "$work/man-warnings" ] || { fail "man -l warns:"; cat "$work/man-warnings"; }
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES TROUBLESHOOTING; do
  grep -qx "$section" <<<"$rendered" || fail "manual page has no section $section"
done
grep -q 'vantrel-cli doctor' <<<"$rendered" || fail "troubleshooting does not point at vantrel-cli doctor"
for code in 0 1 2 3 4 5 6 7 8; do
  grep -Eq "^ +$code +[A-Z]" <<<"$rendered" || fail "exit status $code not in the manual page"
done

# The page's source, with roff's escapes taken out, cut at each
# subsection: the section of a command must name each of its options.
plain=$(gzip -dc "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(lq\|\\(rq//g')
section_of() {  # <subsection title> [<page source>; vantrel-cli's]
  awk -v want="$1" '/^\.S[SH] / { t = $0; sub(/^\.S[SH] +/, "", t); gsub(/"/, "", t); on = (t == want); next } on' \
    <<<"${2-$plain}"
}
usage=$(python3 "$source_dir/tests/scripts/usage_parts.py" <<<"$help")
commands=()
declare -A command_options=()
while read -r kind name rest; do
  case $kind in
    command)
      commands+=("$name")
      command_options[$name]=$rest
      text=$(section_of "$name")
      [ -n "$text" ] || { fail "manual page has no subsection for command '$name'"; continue; }
      for option in $rest; do
        grep -Eq "(^|[^a-z0-9-])$option([^a-z0-9-]|\$)" <<<"$text" || fail "manual page: '$name' does not describe $option"
      done
      grep -qe "^\.B vantrel-cli$" -e "^\.SY vantrel-cli$" <<<"$plain" || fail "no synopsis"
      awk '/^\.SH SYNOPSIS/ { on = 1; next } /^\.SH / { on = 0 } on' <<<"$plain" | grep -qx "\.B $name" ||
        fail "synopsis lacks '$name'"
      ;;
    option)
      [ -n "$(section_of "$name")" ] || fail "manual page has no subsection for option '$name'"
      ;;
    values)
      read -r option listed <<<"$rest"
      for value in $listed; do
        grep -Eq "(^|[^a-z0-9-])$value([^a-z0-9-]|\$)" <<<"$(section_of "$name")" ||
          fail "manual page: '$name' does not describe value '$value' of $option"
      done
      ;;
  esac
done <<<"$usage"
[ ${#commands[@]} -ge 4 ] || fail "found only ${#commands[@]} commands in the usage text"

# --- the station window -------------------------------------------------------
# The desktop entry: valid, and what it starts and shows is the package's.
desktop=$root/usr/share/applications/vantrel-station.desktop
cmp "$source_dir/packaging/vantrel-station.desktop" "$desktop" || fail "desktop entry differs"
if command -v desktop-file-validate >/dev/null; then
  # Errors, warnings and hints alike.
  validated=$(desktop-file-validate "$desktop" 2>&1) || true
  [ -z "$validated" ] || fail "desktop-file-validate: $validated"
else
  fail "desktop-file-validate is missing (desktop-file-utils)"
fi
entry() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$desktop"; }
read -r exec_program _ <<<"$(entry Exec)"
[ "$exec_program" = VantrelStation ] && [ "$(entry TryExec)" = VantrelStation ] ||
  fail "the entry does not start VantrelStation from the PATH: Exec=$(entry Exec) TryExec=$(entry TryExec)"
[ "$(entry Terminal)" = false ] || fail "the entry opens a terminal"
icon=$(entry Icon)
[ -n "$icon" ] && [[ "$icon" != */* ]] || fail "Icon=$icon is not a theme icon's name"
for size in "${icon_sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
  [ -f "$png" ] || { fail "no ${size}x$size icon named $icon"; continue; }
  cmp "$source_dir/res/icon_$size.png" "$png" || fail "$png differs from res/icon_$size.png"
  # The PNG header's width and height (big-endian, bytes 16 to 23) are the folder's.
  [ "$(od -An -tu4 --endian=big -j16 -N8 "$png" | xargs)" = "$size $size" ] || fail "$png is not $size x $size"
done

# The manual page: sections, each option of the usage text in the synopsis
# and with an entry of its own under OPTIONS, each key of a station file.
# --help needs no display.
station_help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$station" --help) ||
  fail "VantrelStation --help failed without a display"
[ "$station_help" = "$(env -u DISPLAY -u WAYLAND_DISPLAY "$build/bin/VantrelStation" --help)" ] ||
  fail "packaged VantrelStation --help differs from the build's"
station_page=$root/usr/share/man/man1/VantrelStation.1.gz
rendered=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$station_page" 2>"$work/man-warnings" | col -b) ||
  fail "man -l VantrelStation.1.gz failed"
[ ! -s "$work/man-warnings" ] || { fail "man -l VantrelStation.1.gz warns:"; cat "$work/man-warnings"; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "STATION FILE" "THE TILES" KEYS "EXIT STATUS" ENVIRONMENT FILES \
               EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "VantrelStation's manual page has no section $section"
done
for code in 0 1 2 3 8; do
  grep -Eq "^ +$code +[A-Z]" <<<"$rendered" || fail "exit status $code not in VantrelStation's manual page"
done
station_plain=$(gzip -dc "$station_page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(lq\|\\(rq//g')
synopsis=$(section_of SYNOPSIS "$station_plain")
# The tag of each entry: the line after .TP.
tags=$(awk '/^\.TP/ { if ((getline line) > 0) print line }' <<<"$(section_of OPTIONS "$station_plain")")
station_options=$(grep -o -- '--[a-z][a-z-]*' <<<"$station_help" | sort -u)
[ "$(wc -l <<<"$station_options")" -ge 20 ] || fail "found only these options in the usage text: $station_options"
for option in $station_options; do
  pattern="(^|[^a-z0-9-])$option([^a-z0-9-]|\$)"
  grep -Eq "$pattern" <<<"$synopsis" || fail "VantrelStation's synopsis lacks $option"
  grep -Eq "$pattern" <<<"$tags" || fail "VantrelStation's OPTIONS has no entry for $option"
done
station_keys=$(sed -n 's/^ *{"\([A-Za-z]*\)", [^,]*, &Settings::.*/\1/p' "$source_dir/station/station_setup.cpp")
[ "$(wc -w <<<"$station_keys")" -ge 20 ] || fail "found only these station file keys: $station_keys"
file_section=$(section_of "STATION FILE" "$station_plain")
for key in Slots Station $station_keys; do
  grep -Eq "(^|[^A-Za-z])$key([^A-Za-z]|\$)" <<<"$file_section" || fail "STATION FILE does not name the key $key"
done

# The packaged window runs a simulated bench of two slots offscreen on the
# packaged sample, every board of slot 2 failing: four boards, then SIGTERM
# stops it as the close box would; its bench folder goes with it.
mkdir -p "$work/station-tmp"
mkdir -m 700 "$work/xdg-runtime"
record=$work/station.jsonl
TMPDIR=$work/station-tmp XDG_RUNTIME_DIR=$work/xdg-runtime QT_QPA_PLATFORM=offscreen "$station" --simulate 2 --simulate-fail 2 \
  --program-dir "$root$doc" --record "$record" --pace fast --settle 100 --sound off --boards 4 \
  >"$work/station.out" 2>"$work/station.err" &
station_pid=$!
finals() { local n; n=$(grep -c '"final":true' "$record" 2>/dev/null) || true; echo "${n:-0}"; }
for _ in $(seq 600); do
  [ "$(finals)" -ge 4 ] && break
  kill -0 "$station_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$station_pid" 2>/dev/null || true
station_status=0
wait "$station_pid" || station_status=$?
[ "$station_status" -eq 0 ] || { fail "VantrelStation ended with $station_status"; cat "$work/station.err"; }
[ -z "$(ls -A "$work/station-tmp")" ] || fail "the simulated bench's folder is left: $(ls -A "$work/station-tmp")"
digest=$(sed -n 's/^image sha256: //p' <<<"$report")
verdict=$(python3 - "$record" "$root$doc/Data/" "$digest" <<'EOF'
import json, sys
path, data, digest = sys.argv[1:]
lines = [json.loads(line) for line in open(path) if line.strip()]
problems = []
if len(lines) != 4 or not all(r.get("final") for r in lines):
    problems.append(f"{len(lines)} records, not 4 final ones")
if {r.get("slot") for r in lines} != {"slot-1", "slot-2"}:
    problems.append("slots: " + ", ".join(sorted({str(r.get("slot")) for r in lines})))
for r in lines:
    want = ("pass", None) if r.get("slot") == "slot-1" else ("fail", "refused")
    if (r.get("result"), r.get("fail_kind")) != want:
        problems.append(f"{r.get('slot')}: {r.get('result')} {r.get('fail_kind')}")
    if not r["image"]["path"].startswith(data) or r["image"]["sha256"] != digest:
        problems.append(f"image {r['image']}")
print("; ".join(problems))
EOF
) || fail "the window's record could not be read"
[ -z "$verdict" ] || fail "the packaged window's record: $verdict"

# --- the completion ---------------------------------------------------------
# The completion function runs in bash with bash-completion's helpers, as
# an interactive shell runs it; vantrel-cli there is a stand-in whose
# `list` prints two ports (completion must not depend on this machine's).
stub=$work/stub
mkdir -p "$stub" "$work/files/folder"
touch "$work/files/image.hex" "$work/files/folder/inner.hex"
cat >"$stub/vantrel-cli" <<EOF
#!/bin/sh
[ "\$1" = list ] && printf 'ttyUSB0\nttyACM3\n'
exit 0
EOF
chmod 755 "$stub/vantrel-cli"
complete_words() {  # <word>... : prints the completions of the last word, sorted
  PATH="$stub:$PATH" bash --norc --noprofile -c '
    shopt -s extglob progcomp
    . /usr/share/bash-completion/bash_completion
    . "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$(( $# - 1 ))
    # The line as typed: bash splits "--pace=f" into three words.
    COMP_LINE=""
    for ((i = 1; i <= $#; i++)); do
      word=${!i}
      if ((i == 1)) || [[ $word == "=" || ${COMP_WORDS[i-2]} == "=" ]]; then
        COMP_LINE+=$word
      else
        COMP_LINE+=" $word"
      fi
    done
    COMP_POINT=${#COMP_LINE}
    cd "$WORK_FILES"
    _vantrel_cli vantrel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' "$root/usr/share/bash-completion/completions/vantrel-cli" vantrel-cli "$@" | sed '/^$/d' | sort
}
export WORK_FILES=$work/files
sorted() { printf '%s\n' "$@" | sed '/^$/d' | sort; }
expect() {  # <what> <expected, newline-separated> -- <word>...
  local what=$1 want=$2; shift 3
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || fail "completion of '$*' ($what): got [$(echo $got)], expected [$(echo $want)]"
}
top_options=$(grep '^option ' <<<"$usage" | cut -d' ' -f2)
expect "commands" "$(sorted "${commands[@]}" $top_options)" -- ""
for name in "${commands[@]}"; do
  # shellcheck disable=SC2086
  expect "options of $name" "$(sorted ${command_options[$name]} --help)" -- "$name" --
done
expect "ports from list" "$(sorted ttyACM3 ttyUSB0)" -- upload --port ""
expect "ports by prefix" "ttyUSB0" -- upload --port ttyU
while read -r kind name option listed; do
  # shellcheck disable=SC2086
  if [ "$kind" = values ]; then expect "values of $option" "$(sorted $listed)" -- "$name" "$option" ""; fi
done <<<"$usage"
expect "--pace=" "$(sorted faithful fast)" -- upload --pace = f
# The faults the program knows, from its refusal of an unknown one (exit 2).
faults=$({ "$cli" simulate --fault no-such-fault 2>&1 || true; } | sed -n 's/.*(one of: \(.*\))$/\1/p' | tr -d ',')
[ -n "$faults" ] || fail "simulate did not list its faults"
# shellcheck disable=SC2086
expect "faults" "$(sorted $faults)" -- simulate --fault ""
# (bash adds the slash of a folder when it shows the list.)
expect "folders only" "folder" -- inspect --program-dir ""
expect "files" "$(sorted folder image.hex)" -- upload --hex ""
expect "files" "$(sorted folder image.hex)" -- simulate --image-out ""
expect "given options not again, --port again" "$(sorted --port --program-dir --hex --part --pace --help)" \
  -- upload --port ttyUSB0 --trace --
expect "a number" "" -- simulate --block ""

# --- the udev rule -----------------------------------------------------------
rules=$root/usr/lib/udev/rules.d/60-vantrel.rules
python3 "$source_dir/tests/scripts/check_udev_rules.py" "$rules" --usb-serial || fail "udev rule check"
if udevadm verify --help >/dev/null 2>&1; then
  udevadm verify --resolve-names=never "$rules" || fail "udevadm verify"
else
  echo "udevadm has no verify here; the rule was checked by check_udev_rules.py"
fi
# The check itself finds faults: one bad line each, and what it must say.
while IFS='|' read -r line says; do
  printf '%s\n' "$line" >"$work/bad.rules"
  verdict=$(python3 "$source_dir/tests/scripts/check_udev_rules.py" "$work/bad.rules" 2>&1) &&
    fail "rule check passed '$line'"
  grep -qF "bad.rules:1: $says" <<<"$verdict" || fail "rule check on '$line' said: $verdict"
done <<'EOF'
KERNEL="ttyUSB0"|KERNEL cannot be assigned
FOO=="x"|unknown key FOO
ENV{A}=="1" TAG+="x"|pairs must be separated by commas
ATTRS{idVendor}=="0403|not KEY op "value"
GOTO="nowhere"|GOTO "nowhere" has no LABEL
ENV=="1"|ENV needs {name}
EOF

# --- the maintainer scripts ----------------------------------------------
# Never fail over udev: without udevadm, and with one that fails (as in a
# chroot). Where udev runs here (its control socket), udevadm is asked to
# reload and trigger; elsewhere it is left alone.
dpkg-deb -e "$deb" "$work/control"
mkdir -p "$work/failing"
printf '#!/bin/sh\necho "$*" >>"%s"\nexit 1\n' "$work/udevadm-calls" >"$work/failing/udevadm"
chmod 755 "$work/failing/udevadm"
for script in "postinst configure" "postrm remove" "postrm purge"; do
  set -- $script
  /bin/sh -n "$work/control/$1" || fail "$1 does not parse"
  PATH=/nonexistent /bin/sh "$work/control/$1" "$2" || fail "$1 $2 fails without udevadm"
  rm -f "$work/udevadm-calls"
  PATH="$work/failing:/usr/bin:/bin" /bin/sh "$work/control/$1" "$2" || fail "$1 $2 fails when udevadm fails"
  if [ -S /run/udev/control ]; then
    grep -qx 'control --reload-rules' "$work/udevadm-calls" && grep -q '^trigger --subsystem-match=tty' "$work/udevadm-calls" ||
      fail "$1 $2 did not reload and trigger udev"
  else
    [ ! -e "$work/udevadm-calls" ] || fail "$1 $2 called udevadm without a running udev"
  fi
done

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "package: $(basename "$deb"), $(wc -l <<<"$listing") entries; ${#commands[@]} commands checked in page and completion"
