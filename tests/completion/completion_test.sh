#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion, sourced into this bash and called as bash calls it, with the words split
# as bash splits them (at "=" too), against the built binary over a scratch run directory.
# Usage: completion_test.sh COMPLETION_SCRIPT QUINTAVO_BINARY
set -u
completion=$1
binary=$(realpath "$2")
export LC_ALL=C.UTF-8

scratch=$(mktemp -d)
trap 'chmod -R u+rwx "$scratch"; rm -rf "$scratch"' EXIT
run=$scratch/run
other="$scratch/other run"
mkdir -p "$run" "$other" "$scratch/cwd/subdir"
for name in MENU.EXE menu.com BACKUP.EXE "MY GAME.BAT" "A,B.EXE" 'Q"T.COM' $'ODD\x01.EXE' \
            README.TXT; do
  : >"$run/$name"
done
printf '3\r\nmenu\r\n' >"$run/MENU.QTV"
: >"$other/ELSEWHERE.EXE"
export OTHERRUN=$run

# shellcheck disable=SC1090,SC1091  # the script under test, named on the command line
source "$completion"
if [[ $(complete -p quintavo) != "complete -F _quintavo quintavo" ]]; then
  echo "FAIL: the script does not register _quintavo for quintavo" >&2
  exit 1
fi

failures=0
# expect "A|B|C" TEXT WORD...: completes the last WORD, of which bash replaces TEXT (what follows
# a "=" or an opening quote), and compares the answers, sorted, joined by "|". Anything the
# completion says on standard error (bash's own complaints) fails the case: bash prints it
# over the user's command line.
expect() {
  local expected=$1 text=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  (cd "$scratch/cwd" && _quintavo "$binary" "$text" "${COMP_WORDS[COMP_CWORD - 1]}" &&
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|') >"$scratch/got" \
    2>"$scratch/said"
  local got
  got=$(<"$scratch/got")
  if [[ $got != "$expected" ]]; then
    echo "FAIL: [${COMP_WORDS[*]}] (text '$text'): got '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
  if [[ -s $scratch/said ]]; then
    echo "FAIL: [${COMP_WORDS[*]}] (text '$text') said: $(<"$scratch/said")" >&2
    failures=$((failures + 1))
  fi
}

all_programs="A,B.EXE|BACKUP.EXE|MENU.COM|MENU.EXE|MY GAME.BAT|ODD☺.EXE|Q\"T.COM"

# Options, and the formats of each mode, after "=" and as the next word.
expect "--check" "--ch" quintavo --ch
expect "--diff|--directory=|--dry-run" "--d" quintavo --d
expect "--format=" "--fo" quintavo --list --fo
expect "--apply=" "--app" quintavo --app
expect "csv|json|text" "" quintavo --list --format =
expect "csv" "c" quintavo --list --format = c
expect "json|text" "" quintavo --check --format =
expect "csv|json|text" "" quintavo --list --format ""
expect "json" "j" quintavo --check --format j
expect "json|text" "" quintavo --set --diff --format =
expect "csv|json|text" "" quintavo --format ""
expect "" "x" quintavo --list --format = x
# Bash may be told not to split at "=": the whole word is then replaced.
expect "--format=json" "--format=j" quintavo --check --format=j

# Program names of the run directory, ignoring case, whatever bytes they hold.
expect "$all_programs" "" quintavo ""
expect "MENU.COM|MENU.EXE" "me" quintavo --list me
expect "MENU.COM|MENU.EXE" "ME" quintavo --check ME
expect "MENU.COM|MENU.EXE" "ME" quintavo --remove ME
expect "json|text" "" quintavo --remove --diff --format =
expect "--exit-code" "--ex" quintavo --remove -n --ex
expect "--orphans" "--or" quintavo --remove --or
expect "--quiet" "--q" quintavo --check --q
expect "" "" quintavo --remove --orphans ""
expect "MY GAME.BAT" "my" quintavo my
expect "MY GAME.BAT" "my" quintavo "'my"  # bash hands over what follows the quote
expect "MY GAME.BAT" 'MY\ G' quintavo 'MY\ G'
expect "A,B.EXE" "a" quintavo --list a
expect 'Q"T.COM' "q" quintavo q
expect "ODD☺.EXE" "odd" quintavo odd
expect "" "nothing" quintavo nothing
expect "MENU.COM|MENU.EXE|MY GAME.BAT" "M" quintavo --list -- M
expect "" "-" quintavo --list -- -
# The screen modes take program names as the others do.
expect "MENU.COM|MENU.EXE" "me" quintavo --browse me
expect "BACKUP.EXE" "B" quintavo --edit B
expect "$all_programs" "" quintavo --browse -C "$run" ""
# Nor does a screen mode, or --edit, which write no format, offer --format or its words.
expect "" "--fo" quintavo --browse --fo
expect "" "--fo" quintavo --edit --fo
expect "" "" quintavo --browse --format =
expect "--format=" "--fo" quintavo --fo

# --set: PROGRAM, then LEVEL, then nothing for COMMENT.
expect "$all_programs" "" quintavo --set ""
expect "BACKUP.EXE" "b" quintavo --set b
expect "0|1|10|2|3|4|5|6|7|8|9" "" quintavo --set MENU.EXE ""
expect "1|10" "1" quintavo --set MENU.EXE 1
expect "" "" quintavo --set MENU.EXE 1 ""
expect "0|1|10|2|3|4|5|6|7|8|9" "" quintavo --set -- MENU.EXE ""

# Levels in numeric order: bash is asked not to sort them (compopt stands in for the builtin,
# which works only inside a completion bash runs itself).
compopt() { printf '%s\n' "$*" >>"$scratch/compopt"; }
: >"$scratch/compopt"
expect "0|1|10|2|3|4|5|6|7|8|9" "" quintavo --set MENU.EXE ""
if ! grep -qx -- "-o nosort" "$scratch/compopt"; then
  echo "FAIL: the levels are left to bash's sorting (0 1 10 2 ...)" >&2
  failures=$((failures + 1))
fi
unset -f compopt

# The run directory: -C or --directory on the line wins over OTHERRUN.
quoted_other=${other// /\\ }
expect "ELSEWHERE.EXE" "" quintavo -C "$quoted_other" --list ""
expect "ELSEWHERE.EXE" "" quintavo "-C'$other'" ""
expect "ELSEWHERE.EXE" "e" quintavo --directory = "\"$other\"" --check e
expect "ELSEWHERE.EXE" "" quintavo --directory "'$other'" --set ""
# shellcheck disable=SC2088  # the tilde as typed, for the completion to expand
HOME=$scratch expect "ELSEWHERE.EXE" "" quintavo -C '~/other\ run' --list ""
expect "" "" quintavo -C "$scratch/missing" --list ""
OTHERRUN='' expect "" "" quintavo --list ""  # the default, \sp\otherrun, is not here

# Arguments of -C, --directory and --apply are directories and files of the current directory.
expect "subdir" "" quintavo -C ""
expect "subdir" "s" quintavo --directory = s
expect "--directory=subdir" "--directory=s" quintavo --directory=s
: >"$scratch/cwd/changes.csv"
expect "-|changes.csv|subdir" "" quintavo --apply ""
expect "--apply=changes.csv" "--apply=c" quintavo --apply=c
expect "changes.csv" "c" quintavo --apply = c

if ((failures > 0)); then
  echo "$failures completion case(s) failed" >&2
  exit 1
fi
echo "every completion case passed"
