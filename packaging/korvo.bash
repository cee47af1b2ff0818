# bash completion for korvo(1): its commands, each command's options, and
# file names for the rest. Commands and options are read from the utility's
# own help, so that they are always those it takes.

# korvo help [COMMAND...]: the names of one section of it, "Subcommands" or
# "Options"; an option that takes a value is followed by "=VALUE".
_korvo_names() {
  local korvo=$1 section=$2
  shift 2
  "$korvo" help "$@" 2>/dev/null | awk -v want="$section:" '
    $0 == want { on = 1; next }
    on && !/^  / { exit }
    on && /^  [^ ]/ {
      n = split($1, names, ",")
      value = ($1 ~ /^-/ && $2 ~ /^[A-Z]/) ? "=" $2 : ""
      for (i = 1; i <= n; i++) print names[i] value
    }'
}

_korvo() {
  local korvo=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # The command words so far ("index add"); "help" takes command words after it.
  local -a path=() asked=()
  local i word helping=
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    if [[ -z $helping && ${#path[@]} -eq 0 && $word == help ]]; then
      helping=1
      continue
    fi
    if [[ -n $helping ]]; then
      _korvo_names "$korvo" Subcommands "${asked[@]}" | grep -qxF -- "$word" || break
      asked+=("$word")
    else
      _korvo_names "$korvo" Subcommands "${path[@]}" | grep -qxF -- "$word" || break
      path+=("$word")
    fi
  done

  if [[ -n $helping ]]; then
    COMPREPLY=($(compgen -W "$(_korvo_names "$korvo" Subcommands "${asked[@]}")" -- "$cur"))
    return
  fi

  local -a options=()
  mapfile -t options < <(_korvo_names "$korvo" Options "${path[@]}")
  local option
  for option in "${options[@]}"; do
    if [[ $option == "$prev="* ]]; then
      # The option's value: a file for a PATH, nothing to offer otherwise.
      [[ $option == *=PATH* ]] && COMPREPLY=($(compgen -f -- "$cur")) && compopt -o filenames 2>/dev/null
      return
    fi
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${options[*]%%=*}" -- "$cur"))
    return
  fi
  local commands
  commands=$(_korvo_names "$korvo" Subcommands "${path[@]}")
  if [[ -n $commands ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _korvo korvo
