#!/usr/bin/env bash
# The Debian package, as scripts/package-linux makes it from a Linux build:
#   package_linux_test.sh <source dir> <Linux build dir> <work dir>
#
# It holds exactly the listed files with Debian's modes, its control data
# (name, version from the project, the machine's architecture, computed
# dependencies, maintainer scripts) is right, lintian finds no error and no
# warning the README does not explain, the extracted vantrel-cli runs
# (--help, inspect on the packaged sample), the manual page renders without
# warnings, every command and option of the usage text is in the manual
# page (in its command's section) and in the completion (which also
# completes ports, paces, faults, files and folders), the udev rule parses,
# and the maintainer scripts never fail over udev. Nothing is installed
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
# Computed from the program's libraries, so Qt is among them.
for lib in libc6 libqt6core6 libqt6serialport6; do
  [[ ", $(field Depends)" == *", $lib "* ]] || fail "Depends lacks $lib: $(field Depends)"
done
[ -n "$(field Description)" ] || fail "no Description"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf -)
for script in postinst postrm; do
  grep -Eq "^-rwxr-xr-x root/root .* \./$script\$" <<<"$control" || fail "control script $script missing or not 0755: $control"
done

# --- contents and modes ---------------------------------------------------
doc=/usr/share/doc/vantrel
expected=$( {
  echo "-rwxr-xr-x /usr/bin/vantrel-cli"
  echo "-rw-r--r-- /usr/share/man/man1/vantrel-cli.1.gz"
  echo "-rw-r--r-- /usr/share/bash-completion/completions/vantrel-cli"
  echo "-rw-r--r-- /usr/lib/udev/rules.d/60-vantrel.rules"
  for f in README.md Vantrel.html copyright changelog.Debian.gz; do echo "-rw-r--r-- $doc/$f"; done
  (cd "$source_dir" && find Data -type f) | sed "s|^|-rw-r--r-- $doc/|"
  for d in /usr /usr/bin /usr/lib /usr/lib/udev /usr/lib/udev/rules.d /usr/share /usr/share/man /usr/share/man/man1 \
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
if readelf -S "$cli" | grep -Eq '\.symtab|\.debug_|\.comment'; then fail "vantrel-cli is not stripped"; fi
cmp "$source_dir/packaging/60-vantrel.rules" "$root/usr/lib/udev/rules.d/60-vantrel.rules" || fail "udev rule differs"
cmp "$source_dir/packaging/vantrel-cli.bash-completion" "$root/usr/share/bash-completion/completions/vantrel-cli" ||
  fail "completion differs"
cmp "$source_dir/README.md" "$root$doc/README.md" || fail "README differs"
cmp "$source_dir/ui/Vantrel.html" "$root$doc/Vantrel.html" || fail "help page differs"
diff -r "$source_dir/Data" "$root$doc/Data" || fail "sample data differs"
# gzip -9n: no name, no time stamp; and the source, byte for byte.
for pair in "vantrel-cli.1:$root/usr/share/man/man1/vantrel-cli.1.gz" "changelog:$root$doc/changelog.Debian.gz"; do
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
section_of() {  # <subsection title>
  awk -v want="$1" '/^\.S[SH] / { t = $0; sub(/^\.S[SH] +/, "", t); gsub(/"/, "", t); on = (t == want); next } on' <<<"$plain"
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
