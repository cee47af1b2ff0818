#!/usr/bin/env bash
# The bash completion of korvo, loaded as bash-completion loads it, asked
# what a user's Tab would be: commands, options, files.
#   completion_test.sh COMPLETION_FILE KORVO
set -uo pipefail
source "$1"
korvo=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/Company.btr" "$dir/Company.csv" "$dir/secret"
failures=0

# expect "WORDS TYPED" "WHAT TAB OFFERS, sorted"
expect() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$korvo
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _korvo
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$2" ]; then
    echo "completing \"$1\": got \"$got\", expected \"$2\"" >&2
    failures=$((failures + 1))
  fi
}

expect "korvo ex" "export"
expect "korvo c" "check copy create"
expect "korvo index " "add drop"
expect "korvo help ind" "index"
expect "korvo help index d" "drop"
expect "korvo export --k" "--key"
expect "korvo copy --owner-m" "--owner-mode"
expect "korvo copy --" "--help --owner-file --owner-mode --replace"
expect "korvo -" "--help --version -h"
expect "korvo stat $dir/Co" "$dir/Company.btr $dir/Company.csv"
expect "korvo index add $dir/Company.b" "$dir/Company.btr"
expect "korvo export $dir/Company.btr --owner-file $dir/se" "$dir/secret"
expect "korvo export $dir/Company.btr --key " ""
exit $((failures > 0))
