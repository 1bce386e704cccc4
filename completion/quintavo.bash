# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for quintavo: options, formats, and the program files of the run directory
# (the one -C/--directory names on the line, else OTHERRUN's) as `quintavo --list` shows them.
# Needs nothing but bash 4.

# The word as the shell will hand it over: quotes and backslashes taken away, a leading ~
# expanded. Nothing is evaluated.
_quintavo_dequote() {
  local word=$1 out='' quote=''
  case $word in
    \~) word=$HOME ;;
    \~/*) word=$HOME/${word#\~/} ;;
  esac
  while [[ -n $word ]]; do
    local c=${word:0:1}
    word=${word:1}
    if [[ -n $quote ]]; then
      if [[ $c == "$quote" ]]; then
        quote=
      elif [[ $quote == '"' && $c == "\\" && -n $word ]]; then
        out+=${word:0:1}
        word=${word:1}
      else
        out+=$c
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == "\\" ]]; then
      out+=${word:0:1}
      word=${word:1}
    else
      out+=$c
    fi
  done
  REPLY=$out
}

# The first field of a CSV line of the list (quoted when it holds a comma or a quote).
_quintavo_first_field() {
  local line=$1 field=
  if [[ $line != '"'* ]]; then
    REPLY=${line%%,*}
    return
  fi
  line=${line:1}
  while :; do
    field+=${line%%'"'*}
    line=${line#*'"'}
    [[ $line == '"'* ]] || break
    field+='"'
    line=${line:1}
  done
  REPLY=$field
}

# Program names that start with PREFIX ignoring case, as --list shows them, into COMPREPLY.
# The shell quotes them as file names (spaces, quotes and odd bytes included).
_quintavo_programs() {
  local command=$1 prefix=$2
  shift 2
  local line first=1
  while IFS= read -r line; do
    if ((first)); then
      first=0
      continue
    fi
    _quintavo_first_field "$line"
    [[ ${REPLY,,} == "${prefix,,}"* ]] && COMPREPLY+=("$REPLY")
  done < <("$command" "$@" --list --format=csv -- "$prefix*" 2>/dev/null)
  compopt -o filenames 2>/dev/null
}

# The words the command itself offers (its hidden --completion-words): options into
# _quintavo_options, each mode's formats into _quintavo_formats (by mode), the levels into
# _quintavo_levels.
_quintavo_words() {
  local command=$1 kind first rest
  _quintavo_options=() _quintavo_levels=()
  declare -gA _quintavo_formats=()
  while read -r kind first rest; do
    case $kind in
      option) _quintavo_options+=("$first") ;;
      formats) _quintavo_formats[$first]=$rest ;;
      levels) read -ra _quintavo_levels <<<"$first $rest" ;;
    esac
  done < <("$command" --completion-words 2>/dev/null)
}

# Called as bash calls it, with the command as $1.
_quintavo() {
  local command=$1
  COMPREPLY=()

  # The words as typed: bash splits "--format=csv" at the "=" (as COMP_WORDBREAKS says) and
  # replaces only what follows it, so `lead`, the part before, is taken off every answer.
  local -a words=()
  local i cword=0 joined=0 w lead=
  for ((i = 0; i < ${#COMP_WORDS[@]} && i <= COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if ((joined)); then
      ((i == COMP_CWORD)) && lead=${words[-1]}
      words[-1]+=$w
      joined=0
    elif [[ $w == "=" && ${#words[@]} -gt 1 && ${words[-1]} == --?* && ${words[-1]} != *=* ]]; then
      words[-1]+="="
      joined=1
      ((i == COMP_CWORD)) && lead=${words[-1]}
    else
      words+=("$w")
    fi
  done
  cword=$((${#words[@]} - 1))
  local cur=${words[cword]} prev=
  ((cword > 0)) && prev=${words[cword - 1]}

  _quintavo_words "$command"

  # What the words before the cursor say: the mode, the run directory, the operands so far.
  local set=0 ended=0 operands=0 orphans=0 mode=
  local -a changes=()
  local -a directory=()
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    if ((ended)); then
      ((operands++))
      continue
    fi
    case $w in
      --) ended=1 ;;
      --set) set=1 mode=--set ;;
      --list | --check | --remove | --browse | --edit) mode=$w ;;
      --orphans) orphans=1 ;;
      --apply | --apply=*) mode=--apply ;;&
      --diff | --dry-run | -n) changes+=("$w") ;;
      -C | --directory)
        if ((i + 1 < cword)); then
          ((i++))
          _quintavo_dequote "${words[i]}"
          directory=(-C "$REPLY")
        fi
        ;;
      -C?*)
        _quintavo_dequote "${w#-C}"
        directory=(-C "$REPLY")
        ;;
      --directory=*)
        _quintavo_dequote "${w#--directory=}"
        directory=(-C "$REPLY")
        ;;
      --format | --apply) ((i++)) ;;
      -*) ;;
      *) ((operands++)) ;;
    esac
  done

  # The mode's own formats; a report of changes without its mode, as --set's; else all.
  [[ -z $mode && ${#changes[@]} -gt 0 ]] && mode=--set
  # An associative array cannot be read with an empty key (bash 5.2: "bad array subscript").
  local formats
  if [[ -n $mode ]]; then
    formats=${_quintavo_formats[$mode]-}
  else
    formats=$(printf '%s\n' ${_quintavo_formats[@]} | sort -u | paste -sd ' ')
  fi
  if ((!ended)); then
    case $prev in
      --format)
        mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur")
        ;;
      -C | --directory)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        ;;
      --apply)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        [[ -z $cur ]] && COMPREPLY+=(-)
        ;;
      *)
        case $cur in
          --format=*)
            mapfile -t COMPREPLY < <(compgen -P --format= -W "$formats" -- "${cur#--format=}")
            ;;
          --directory=*)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -P --directory= -d -- "${cur#--directory=}")
            ;;
          --apply=*)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -P --apply= -f -- "${cur#--apply=}")
            ;;
          -*)
            # A mode that writes no format (--browse, --edit) refuses --format.
            local -a options=()
            for w in "${_quintavo_options[@]}"; do
              [[ -n $mode && -z $formats && $w == --format= ]] || options+=("$w")
            done
            mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
            [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
            ;;
        esac
        ;;
    esac
  fi

  if ((${#COMPREPLY[@]} == 0)) && [[ $ended == 1 || ( $cur != -* && $prev != --format &&
        $prev != -C && $prev != --directory && $prev != --apply ) ]]; then
    # An operand: LEVEL after --set's PROGRAM, nothing after its COMMENT; a program otherwise.
    if ((set && operands == 1)); then
      mapfile -t COMPREPLY < <(compgen -W "${_quintavo_levels[*]}" -- "$cur")
      compopt -o nosort 2>/dev/null  # 0 to 10 as numbers, not 0 1 10 2 (bash 4.4)
    elif ((!orphans && (!set || operands == 0))); then
      _quintavo_dequote "$cur"
      _quintavo_programs "$command" "$REPLY" "${directory[@]}"
    fi
  fi

  if [[ -n $lead ]]; then
    local -a answers=()
    for w in "${COMPREPLY[@]}"; do
      [[ $w == "$lead"* ]] && answers+=("${w#"$lead"}")
    done
    COMPREPLY=("${answers[@]}")
  fi
  return 0
}

complete -F _quintavo quintavo
