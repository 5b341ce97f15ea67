#!/usr/bin/env bash
# The manual page against the built tool: man renders it without a warning from groff,
# and it names what the tool's own help lists, so that neither can drift from the other:
#   - every command (`tidewarp --help`'s subcommands and the usage's commands, with farm's
#     commands: its scheduler, status and wait) in SYNOPSIS and as a subsection of COMMANDS;
#   - every option of every command's --help, and its positionals, in that command's
#     subsection; the options before a command in OPTIONS;
#   - every exit code the help's footer gives in EXIT STATUS, every $VARIABLE the help
#     names in ENVIRONMENT, every Tiling choice `tidewarp info` lists in TILING MODES;
#   - the version in the page's title line is the tool's;
#   - with CMAKE and BUILD_DIR, every file `cmake --install` puts into a prefix in FILES
#     (by its path, or a folder of it that FILES names with a trailing slash).
#
# Usage: man_page_test.sh TIDEWARP PAGE [CMAKE BUILD_DIR]
# Exits 77 (skipped) without man; in CI (CI=true) that fails.
set -euo pipefail

tidewarp=$1
page=$2
cmake=${3:-}
build_dir=${4:-}

if ! command -v man >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: man is missing; ./build.sh deps installs it (man-db)"
    exit 1
  fi
  echo "SKIP: man is not installed (./build.sh deps installs man-db)"
  exit 77
fi

# shellcheck source=tool_help.sh
. "$(dirname "$0")/tool_help.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# All of groff's warnings (-ww), so that an unknown macro, a bad escape or a line that
# cannot be broken fails; man-db strips the overstriking when its output is not a terminal.
if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$page" >"$work/page.txt" \
  2>"$work/warnings.txt"; then
  echo "FAIL: man -l $page failed"
  cat "$work/warnings.txt"
  exit 1
fi
if [ -s "$work/warnings.txt" ]; then
  echo "FAIL: man -l $page warns:"
  cat "$work/warnings.txt"
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The lines of a section (a heading at column 0) or of a subsection (a heading indented
# by three), up to the next heading of either.
section() {
  awk -v heading="$1" '
    $0 == heading { on = 1; next }
    on && /^[^ ]/ { exit }
    on { print }' "$work/page.txt"
}
subsection() {
  awk -v start="   $1" '
    index($0, start) == 1 && (length($0) == length(start) || substr($0, length(start) + 1, 1) == " ") { on = 1; next }
    on && (/^[^ ]/ || /^   [^ ]/) { exit }
    on { print }' "$work/page.txt"
}
# Whether text holds a word, delimited by what cannot be part of an option or a name.
holds_word() {
  grep -qE -- "(^|[^A-Za-z0-9_-])$(printf '%s' "$2" | sed 's/[.$]/\\&/g')([^A-Za-z0-9_-]|$)" <<<"$1"
}
mkdir "$work/help"
"$tidewarp" --help >"$work/help/tidewarp.txt"
set +e
"$tidewarp" >/dev/null 2>"$work/help/usage.txt"
set -e
commands=$(help_commands "$work/help/tidewarp.txt" "$work/help/usage.txt")
[ -n "$commands" ] || fail "no command found in tidewarp --help and its usage"
for needed in render info demo farm frei0r-args; do
  grep -qx -- "$needed" <<<"$commands" || fail "the parse of the help found no command $needed"
done

synopsis=$(section SYNOPSIS)
"$tidewarp" farm --help >"$work/help/farm.txt"
farm_headings=$(farm_commands "$work/help/farm.txt" | sed 's/^/farm /')
[ -n "$farm_headings" ] || fail "tidewarp farm --help names no scheduler"
grep -qx "farm slurm" <<<"$farm_headings" || fail "tidewarp farm --help names no slurm"
while read -r heading; do
  command=${heading%% *}
  if [ "$command" = farm ]; then
    options=$(farm_options "${heading#farm }" "$work/help/farm.txt")
    options+=$'\n-h\n--help'
    positionals=""
  else
    "$tidewarp" "$command" --help >"$work/help/$command.txt" </dev/null
    options=$(help_options <"$work/help/$command.txt")
    positionals=$(help_positionals <"$work/help/$command.txt")
    [ -n "$options" ] || fail "no options found in tidewarp $command --help"
  fi
  grep -qE -- "^       tidewarp $heading( |\$)" <<<"$synopsis" ||
    fail "SYNOPSIS has no line for tidewarp $heading"
  text=$(subsection "tidewarp $heading")
  if [ -z "$text" ]; then
    fail "COMMANDS has no subsection 'tidewarp $heading'"
    continue
  fi
  for option in $options $positionals; do
    holds_word "$text" "$option" ||
      fail "tidewarp $heading's $option (from its --help) is not in the page's subsection for it"
  done
done < <(grep -vx farm <<<"$commands"; printf '%s\n' "$farm_headings")

top=$(section OPTIONS)
for option in $(help_options <"$work/help/tidewarp.txt"); do
  holds_word "$top" "$option" || fail "tidewarp's $option (from tidewarp --help) is not in OPTIONS"
done

exit_status=$(section "EXIT STATUS")
codes=$(sed -n 's/^Exit codes: //p' "$work/help/tidewarp.txt" | grep -oE '(^|, )[0-9]+ ' | grep -oE '[0-9]+')
[ -n "$codes" ] || fail "tidewarp --help gives no exit codes"
for code in $codes; do
  grep -qE "^       $code( |,|\$)" <<<"$exit_status" || fail "exit code $code is not in EXIT STATUS"
done

environment=$(section ENVIRONMENT)
for variable in $(cat "$work"/help/*.txt | grep -oE '\$[A-Z][A-Z0-9_]+' | tr -d '$' | sort -u); do
  grep -qE "^       $variable( |\$)" <<<"$environment" ||
    fail "\$$variable, which the help names, is not in ENVIRONMENT"
done

modes=$(section "TILING MODES")
choices=$(tiling_choices "$tidewarp")
[ -n "$choices" ] || fail "tidewarp info lists no Tiling choices"
for choice in $choices; do
  grep -qE "^       $choice( |\$)" <<<"$modes" || fail "the Tiling choice $choice is not in TILING MODES"
done

version=$("$tidewarp" --version | sed -n 's/^tidewarp //p')
grep -qE "^\.TH TIDEWARP 1 [^ ]+ \"QZ Tidewarp $version\"" "$page" ||
  fail "the page's title line does not give the tool's version $version"

if [ -n "$build_dir" ]; then
  if ! "$cmake" --install "$build_dir" --prefix "$work/prefix" >"$work/install.txt" 2>&1; then
    fail "cmake --install $build_dir failed: $(cat "$work/install.txt")"
  fi
  listed=$(section FILES | sed -nE 's|^       PREFIX/([^ ]+)$|\1|p')
  [ -n "$listed" ] || fail "FILES lists no PREFIX/ paths"
  while read -r installed; do
    found=false
    for entry in $listed; do
      if [ "$installed" = "$entry" ] || { [[ $entry == */ ]] && [[ $installed == "$entry"* ]]; }; then
        found=true
      fi
    done
    $found || fail "the install puts $installed into the prefix, and FILES does not name it"
  done < <(cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s) in $page"
  exit 1
fi
echo "PASS: $page renders without warnings and names every command, option and exit code"
