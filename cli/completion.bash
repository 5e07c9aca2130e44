# SPDX-License-Identifier: Apache-2.0
# bash completion for vision: commands, each command's options, files for
# pictures and outputs, display names for screens.

_vision() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }

  local commands="find text read diff faces watch"
  local common="--json --quiet -q --help -h"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      find | text | read | diff | faces | watch) command=${words[i]}; break ;;
    esac
  done

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands --version --help -h" -- "$cur"))
    return
  fi

  # Options that take a value: a file, a number or a rectangle.
  case $prev in
    --output | --canvas | --mask | --observers | --appear | --vanish)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --threshold | --count | --votes | --region | --ignore | --interval | --frames | --timeout)
      return ;;
    --change)
      COMPREPLY=($(compgen -W "all" -- "$cur"))
      return ;;
  esac

  local options
  case $command in
    find) options="--threshold --count --all --region --multi-scale --output" ;;
    text) options="--votes --count --all --region --canvas" ;;
    read) options="--region" ;;
    diff) options="--output --threshold --antialiasing --ignore --mask --summary" ;;
    faces) options="--region --output" ;;
    watch) options="--appear --vanish --change --observers --interval --frames --timeout --first" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
    return
  fi
  # Pictures, folders and the displays a screen may name.
  local displays="-"
  [[ -n ${DISPLAY:-} ]] && displays+=" $DISPLAY"
  COMPREPLY=($(compgen -f -- "$cur") $(compgen -W "$displays" -- "$cur"))
}
complete -o filenames -F _vision vision
