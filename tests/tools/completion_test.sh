#!/usr/bin/env bash
# The bash completion against the built tool, in a bash without bash-completion (plain
# compgen) and, where it is installed, with bash-completion's helpers loaded: the script
# registers _tidewarp for tidewarp, and completing typed lines gives the commands, each
# command's options exactly as its --help lists them (farm's as its usage gives them), the
# Tiling choices `tidewarp info` lists, the values of every option whose --help gives a
# fixed set, and files and folders for inputs and outputs. Every fixed value it offers is
# one the tool accepts.
#
# Usage: completion_test.sh TIDEWARP SCRIPT
# Without bash-completion only the plain run is made; in CI (CI=true) that fails.

tidewarp=$1
script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
bash_completion=/usr/share/bash-completion/bash_completion

# shellcheck source=tool_help.sh
. "$(dirname "$0")/tool_help.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/help"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$tidewarp" --help >"$work/help/tidewarp.txt" || fail "tidewarp --help failed"
"$tidewarp" >/dev/null 2>"$work/help/usage.txt"
commands=$(help_commands "$work/help/tidewarp.txt" "$work/help/usage.txt")
for needed in render info demo farm frei0r-args; do
  grep -qx -- "$needed" <<<"$commands" || fail "the parse of the help found no command $needed"
done
for command in $commands; do
  [ "$command" = farm ] || "$tidewarp" "$command" --help >"$work/help/$command.txt"
done
"$tidewarp" farm --help >"$work/help/farm.txt"
farm_commands=$(farm_commands "$work/help/farm.txt")
farm_options=$(farm_options slurm "$work/help/farm.txt")
farm_job_options=$(farm_options status "$work/help/farm.txt")
[ "$farm_job_options" = "$(farm_options wait "$work/help/farm.txt")" ] ||
  fail "farm status and farm wait take different options; the completion gives them one list"
tiling=$(tiling_choices "$tidewarp")
[ -n "$tiling" ] || fail "tidewarp info lists no Tiling choices"

# Files to complete, in a folder of their own.
mkdir -p "$work/files/in_folder" "$work/files/out_folder"
touch "$work/files/in.png" "$work/files/in_0001.exr" "$work/files/out.tif"
# A name that is also a pattern, which matches the name beside it: it must come back as it
# is, not expanded.
touch "$work/files/in[1].png" "$work/files/in1.png"
# A 4 x 3 RGBA PNG, for the tool to accept the values offered.
base64 -d >"$work/files/card.png" <<'EOF'
iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAYAAAC09K7GAAAAFUlEQVQI12M8kWJUz4AEmBjQAIYAAFuxAeMfD00fAAAAAElFTkSuQmCC
EOF

sorted() { tr ' ' '\n' <<<"$*" | sed '/^$/d' | sort -u | tr '\n' ' '; }

# Completes LINE (the cursor at its end) in the files' folder, in a shell that has sourced
# the script (and bash-completion before it, in the run with it), and prints COMPREPLY
# sorted. The words are split as readline splits them, at blanks and at "=".
completions() {
  local line=$1
  (
    cd "$work/files" || exit 1
    local -a words=()
    local token part rest
    for token in $line; do
      rest=$token
      while [[ $rest == *=* ]]; do
        part=${rest%%=*}
        [ -n "$part" ] && words+=("$part")
        words+=("=")
        rest=${rest#*=}
      done
      [ -n "$rest" ] && words+=("$rest")
    done
    [[ $line == *" " ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _tidewarp tidewarp "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    sorted "${COMPREPLY[@]}"
  )
}

expect() {
  local mode=$1 line=$2 wanted
  wanted=$(sorted "$3")
  local got
  got=$(completions "$line")
  [ "$got" = "$wanted" ] || fail "$mode: 'tidewarp${line#tidewarp}<TAB>' gives '$got', not '$wanted'"
}

# The words of a list that begin with a prefix.
starting() {
  local prefix=$1 word
  shift
  for word in "$@"; do [[ $word == "$prefix"* ]] && echo "$word"; done
}

# The cases, in a shell of their own that sources the script, after bash-completion when
# MODE is "bash-completion"; ends with the number of failures.
run() (
  local mode=$1
  failures=0
  if [ "$mode" = bash-completion ]; then
    # shellcheck source=/dev/null
    . "$bash_completion" >/dev/null 2>&1
    declare -F _init_completion >/dev/null || fail "$bash_completion defines no _init_completion"
  fi
  # shellcheck source=/dev/null
  . "$script"
  registered=$(complete -p tidewarp)
  [[ $registered == *"-F _tidewarp "* ]] || fail "$mode: complete -p tidewarp says '$registered'"

  expect "$mode" "tidewarp " "$commands"
  expect "$mode" "tidewarp re" "render"
  expect "$mode" "tidewarp fr" "frei0r-args"
  expect "$mode" "tidewarp -" "$(help_options "$work/help/tidewarp.txt")"
  for command in $commands; do
    [ "$command" = farm ] && continue
    expect "$mode" "tidewarp $command -" "$(help_options "$work/help/$command.txt")"
  done
  expect "$mode" "tidewarp render --ti" \
    "$(starting --ti $(help_options "$work/help/render.txt"))"
  expect "$mode" "tidewarp render --no-c" "--no-clobber"

  # The Tiling choices, by themselves and after "=", in render and frei0r-args.
  expect "$mode" "tidewarp render --tiling " "$tiling"
  expect "$mode" "tidewarp render in.png -o out.png --tiling m" "$(starting m $tiling)"
  expect "$mode" "tidewarp render --tiling=" "$tiling"
  expect "$mode" "tidewarp render --tiling=re" "$(starting re $tiling)"
  expect "$mode" "tidewarp frei0r-args ffmpeg --tiling " "$tiling"

  # Every option whose --help shows a fixed set (a|b|c, or {a,b,c} for a positional): its
  # words, leaving out placeholders in capitals.
  local command file option set values
  for command in $commands; do
    file=$work/help/$command.txt
    [ "$command" = farm ] && continue
    while read -r option set; do
      values=$(tr '|' '\n' <<<"${set%%=*}" | grep -E '^[a-z0-9]+$')
      [ -n "$values" ] && expect "$mode" "tidewarp $command $option " "$values"
    done < <(awk '/^Options:/ { on = 1; next } /^[A-Z][A-Za-z ]*:/ { on = 0 }
                  on && /^  -/ && $2 ~ /\|/ { n = split($1, names, ","); print names[n], $2 }' "$file")
  done
  host=$(sed -nE 's/^  HOST TEXT:\{([^}]*)\}.*/\1/p' "$work/help/frei0r-args.txt" | tr ',' ' ')
  [ -n "$host" ] || fail "tidewarp frei0r-args --help lists no hosts"
  expect "$mode" "tidewarp frei0r-args " "$host"
  expect "$mode" "tidewarp frei0r-args g" "$(starting g $host)"

  # Files for inputs and outputs, folders for the demo's and the farm's folders.
  expect "$mode" "tidewarp render in" "in.png in1.png in[1].png in_0001.exr in_folder"
  expect "$mode" "tidewarp render in.png -o ou" "out.tif out_folder"
  expect "$mode" "tidewarp render in.png --output=ou" "out.tif out_folder"
  expect "$mode" "tidewarp render in.png --distance 40 -n -o ou" "out.tif out_folder"
  # Once the one INPUT or FILE is there, the command's options.
  expect "$mode" "tidewarp render in.png " "$(help_options "$work/help/render.txt")"
  expect "$mode" "tidewarp render -o out.png --tiling off in.png " \
    "$(help_options "$work/help/render.txt")"
  expect "$mode" "tidewarp info in.png " "$(help_options "$work/help/info.txt")"
  expect "$mode" "tidewarp frei0r-args melt " "$(help_options "$work/help/frei0r-args.txt")"
  expect "$mode" "tidewarp info in_" "in_0001.exr in_folder"
  expect "$mode" "tidewarp demo -o " "in_folder out_folder"
  expect "$mode" "tidewarp render --plugin in_0" "in_0001.exr"
  # A value that is a number completes to nothing, not to files.
  expect "$mode" "tidewarp render in.png --distance " ""

  # The farm: its commands, their own options, and the render after "--".
  expect "$mode" "tidewarp farm " "$farm_commands"
  expect "$mode" "tidewarp farm status -" "$farm_job_options -h --help"
  expect "$mode" "tidewarp farm wait --json " "in_folder out_folder"
  expect "$mode" "tidewarp farm status out" "out_folder"
  expect "$mode" "tidewarp farm slurm -" "$farm_options --"
  expect "$mode" "tidewarp farm slurm --logs " "in_folder out_folder"
  expect "$mode" "tidewarp farm slurm --chunks 4 --partition render -- " "render"
  expect "$mode" "tidewarp farm slurm --chunks 4 -- render --ti" \
    "$(starting --ti $(help_options "$work/help/render.txt"))"
  expect "$mode" "tidewarp farm slurm --chunks 4 -- render in" "in.png in1.png in[1].png in_0001.exr in_folder"
  expect "$mode" "tidewarp farm slurm --chunks 4 -- render in.png --tiling " "$tiling"
  exit $((failures > 255 ? 255 : failures))
)

run plain || failures=$((failures + $?))
if [ -f "$bash_completion" ]; then
  run bash-completion || failures=$((failures + $?))
elif [ "${CI:-}" = true ]; then
  fail "bash-completion is missing; ./build.sh deps installs it"
else
  echo "SKIP: the run with bash-completion's helpers (./build.sh deps installs bash-completion)"
fi

# Every fixed value offered is one the tool takes.
offered() (
  # shellcheck source=/dev/null
  . "$script"
  completions "$1"
)
for option in --tiling --time-origin --missing --depth --route --background; do
  for value in $(offered "tidewarp render $option "); do
    "$tidewarp" render "$work/files/card.png" -o "$work/files/moved.png" "$option" "$value" \
      >"$work/render.txt" 2>&1 ||
      fail "the completion offers $option $value, which tidewarp refuses: $(cat "$work/render.txt")"
  done
done
for host in $(offered "tidewarp frei0r-args "); do
  "$tidewarp" frei0r-args "$host" >/dev/null 2>&1 || fail "tidewarp frei0r-args refuses $host"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "PASS: $script completes the tool's commands, options, values and files"
