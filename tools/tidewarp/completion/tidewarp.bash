# bash completion for tidewarp(1): its commands (farm's scheduler and the render after
# farm's "--" too), each command's options, the values of the options that take one of a
# fixed set, and files or folders where the tool reads or writes them.
#
# An install puts it in share/bash-completion/completions/tidewarp, where bash-completion
# loads it the first time tidewarp is completed. It also works sourced on its own in a
# bash without bash-completion (`. tidewarp.bash`), completing files with compgen.
#
# The lists are the tool's --help outputs as they stand; tests/tools/completion_test.sh
# checks them against the built tool, so that a new option or mode fails it until it is
# added here.

# The options of a command, as its --help lists them.
_tidewarp_options() {
  case $1 in
    "") echo "-h --help --version" ;;
    render)
      echo "-h --help -o --output --distance --direction --speed --tiling --offset --fps" \
        "--frame --frames --chunk --time-origin --missing -n --no-clobber --compression" \
        "--quality --channels --background --depth --data-format --downsample --route --region" \
        "--threads --max-memory --jobs --plugin"
      ;;
    info) echo "-h --help --json --plugin" ;;
    demo) echo "-h --help -o --output --frames --threads --plugin" ;;
    frei0r-args) echo "-h --help --distance --direction --speed --tiling --offset --threads" ;;
    farm) echo "-h --help" ;;
    # The farm's own options; everything else before "--" goes to sbatch.
    "farm slurm") echo "--chunks --frames-per-task --throttle --wait --resubmit --logs --" ;;
    "farm status" | "farm wait") echo "-h --help --json" ;;
  esac
}

# The options of a command that take no value, so that the word after them is not theirs.
_tidewarp_flags() {
  case $1 in
    render) echo "-h --help -n --no-clobber" ;;
    info) echo "-h --help --json" ;;
    "farm slurm") echo "--wait --resubmit" ;;
    "farm status" | "farm wait") echo "-h --help --json" ;;
    *) echo "-h --help --version" ;;
  esac
}

# Completes the value of OPTION of COMMAND into COMPREPLY: a fixed set, a file, a folder,
# or nothing where the value is a number or free text.
_tidewarp_value() {
  local command=$1 option=$2
  case $option in
    --tiling) _tidewarp_words "off repeat mirror slide" ;;
    --time-origin) _tidewarp_words "zero first" ;;
    --missing) _tidewarp_words "error black hold" ;;
    --depth) _tidewarp_words "8 16 32 auto" ;;
    --data-format) _tidewarp_words "uint8 uint10 uint12 uint16 half float" ;;
    --route) _tidewarp_words "smart classic" ;;
    --background) _tidewarp_words "black white grey" ;;
    --plugin) _tidewarp_files ;;
    --logs) _tidewarp_files -d ;;
    -o | --output)
      if [[ $command == demo ]]; then _tidewarp_files -d; else _tidewarp_files; fi
      ;;
    *) COMPREPLY=() ;;
  esac
}

# The words of a list that begin with the word being completed. Read line by line, not
# split by the shell, so that no word or file name is taken for a pattern.
_tidewarp_words() {
  local IFS=$' \t\n'
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
}

# Files (or with -d folders only): bash-completion's _filedir where it is loaded, which
# quotes, expands ~ and marks folders; else compgen.
_tidewarp_files() {
  if declare -F _filedir >/dev/null 2>&1; then
    _filedir "$@"
    return
  fi
  compopt -o filenames 2>/dev/null
  if [[ ${1-} == -d ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

# The words of COMMAND's command line from index START on, the cursor's at CWORD.
_tidewarp_command() {
  local command=$1 start=$2 i word value_of="" flags
  flags=" $(_tidewarp_flags "$command") "
  local positionals=0
  for ((i = start; i < cword; i++)); do
    word=${words[i]}
    if [[ -n $value_of ]]; then
      value_of=""
    elif [[ $word == -* ]]; then
      [[ $word != *=* && $flags != *" $word "* ]] && value_of=$word
    else
      positionals=$((positionals + 1))
    fi
  done
  if $split || [[ -n $value_of ]]; then
    $split && value_of=$prev
    _tidewarp_value "$command" "$value_of"
    return
  fi
  if [[ $cur == -* ]]; then
    _tidewarp_words "$(_tidewarp_options "$command")"
    return
  fi
  # A command's one positional (render's INPUT, info's FILE, frei0r-args' HOST), then its
  # options.
  if ((positionals > 0)); then
    _tidewarp_words "$(_tidewarp_options "$command")"
    return
  fi
  case $command in
    render | info) _tidewarp_files ;;
    frei0r-args) _tidewarp_words "ffmpeg gstreamer melt" ;;
    *) _tidewarp_words "$(_tidewarp_options "$command")" ;;
  esac
}

# `tidewarp farm slurm [options] -- render ...`: the farm's options before "--", the
# render's after it; `tidewarp farm status|wait [--json] JOB|LOG_FOLDER`: folders.
_tidewarp_farm() {
  local start=$1 i
  if ((cword == start)); then
    if [[ $cur == -* ]]; then
      _tidewarp_words "$(_tidewarp_options farm)"
    else
      _tidewarp_words "slurm status wait"
    fi
    return
  fi
  if [[ ${words[start]} == status || ${words[start]} == wait ]]; then
    if [[ $cur == -* ]]; then
      _tidewarp_words "$(_tidewarp_options "farm ${words[start]}")"
    else
      _tidewarp_files -d
    fi
    return
  fi
  [[ ${words[start]} == slurm ]] || return
  for ((i = start + 1; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      if ((cword == i + 1)); then
        _tidewarp_words render
      elif [[ ${words[i + 1]} == render ]]; then
        _tidewarp_command render $((i + 2))
      fi
      return
    fi
  done
  _tidewarp_command "farm slurm" $((start + 1))
}

_tidewarp() {
  local cur prev words cword split=false
  if declare -F _init_completion >/dev/null 2>&1; then
    _init_completion -s || return
  else
    # Without bash-completion: readline splits --option=value at "=", so join the pieces
    # back into one word, and split the word being completed as _init_completion -s does.
    words=()
    cword=0
    local i word
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
      word=${COMP_WORDS[i]}
      if ((i > 0)) && [[ $word == "=" || ${COMP_WORDS[i - 1]} == "=" ]] &&
        [[ ${words[${#words[@]} - 1]} == -* ]]; then
        words[${#words[@]} - 1]+=$word
      else
        words+=("$word")
      fi
      ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    cur=${words[cword]-}
    prev=${words[cword - 1]-}
    if [[ $cur == -*=* ]]; then
      prev=${cur%%=*}
      cur=${cur#*=}
      split=true
    fi
  fi

  local i command=""
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} != -* ]]; then
      command=${words[i]}
      break
    fi
  done
  case $command in
    "")
      if [[ $cur == -* ]]; then
        _tidewarp_words "$(_tidewarp_options "")"
      else
        _tidewarp_words "render info demo farm frei0r-args"
      fi
      ;;
    farm) _tidewarp_farm $((i + 1)) ;;
    render | info | demo | frei0r-args) _tidewarp_command "$command" $((i + 1)) ;;
  esac
}

complete -F _tidewarp tidewarp
