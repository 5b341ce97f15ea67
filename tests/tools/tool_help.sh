# What the built tool says of itself, parsed for the tests that hold the manual page
# (man_page_test.sh) and the bash completion (completion_test.sh) to it. Sourced, not run;
# each function reads a saved help text from the file it is given, or from stdin.

# CLI11's help: the first word of each line of the Options block, split at commas.
help_options() {
  awk '/^Options:/ { on = 1; next } /^[A-Z][A-Za-z ]*:/ { on = 0 }
       on && /^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }' "$@"
}

# CLI11's help: the names in the Positionals block.
help_positionals() {
  awk '/^Positionals:/ { on = 1; next } /^[A-Z][A-Za-z ]*:/ { on = 0 }
       on && /^  [A-Z]/ { print $1 }' "$@"
}

# The commands, from `tidewarp --help`'s subcommands (file HELP) and the usage the bare
# tool prints (file USAGE), each once.
help_commands() {
  (
    awk '/^Subcommands:/ { on = 1; next } /^[A-Z][A-Za-z ]*:/ { on = 0 }
         on && /^  [a-z]/ { print $1 }' "$1"
    sed -nE 's/^(usage:)? *tidewarp ([a-z][a-z0-9-]*).*/\2/p' "$2"
  ) | sort -u
}

# The farm's commands (its scheduler, and status and wait) `tidewarp farm --help` names in
# its usage, one a line.
farm_commands() {
  sed -nE 's/^(usage:)? *tidewarp farm ([a-z]+)( .*)?$/\2/p' "$@"
}

# The options of farm command $1 in `tidewarp farm --help`'s usage (file $2, or stdin): those
# of its lines, up to the next command's, before the render that follows "--", each once.
farm_options() {
  awk -v command="$1" '
    /^(usage:)? *tidewarp farm [a-z]+/ { on = ($0 ~ ("tidewarp farm " command "( |$)")) }
    on' "${2:--}" |
    sed 's/ -- .*//' | grep -oE -- '(^|[ [(|])--?[a-z][a-z-]*' | sed -E 's/^[ [(|]//' |
    sort -u
}

# The Tiling choices `tidewarp info` lists, in lower case; $1 is the tool.
tiling_choices() {
  "$1" info | sed -nE 's/.* choices (.*) +\[--tiling\].*/\1/p' | tr ' ' '\n' |
    grep -E '^[A-Za-z]' | tr '[:upper:]' '[:lower:]'
}
