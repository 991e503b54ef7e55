#!/bin/sh
# Checks the shipped bash completion of pellixsim against the program: the file is what
# `pellixsim --completion-script` prints (so no option, request or word is missing from it), and
# sourced into bash it completes every option of --help and every request of the usage screen.
#   tools/check_completion.sh PELLIXSIM tools/pellixsim-completion.bash
set -eu
program=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" --completion-script > "$work/made.bash"
if ! cmp -s "$work/made.bash" "$script"; then
  echo "$script is not what the program makes; regenerate it:" >&2
  echo "  build/sim/cli/pellixsim --completion-script > $script" >&2
  diff "$script" "$work/made.bash" >&2 || true
  exit 1
fi

# The options of the usage screen's option lines (and --target, --card), and the request words at the
# head of the request lines with the alternatives beside them ("stop | restart").
"$program" --help > "$work/help.txt"
grep -E '^  -' "$work/help.txt" | grep -o -E -- '--[a-z][a-z0-9-]*' > "$work/options.txt"
grep -o -E -- '--target|--card' "$work/help.txt" | sort -u >> "$work/options.txt"
sed -n '/^  inquiry /,/^demo:/p' "$work/help.txt" | grep -E '^  [a-z][a-z-]*( |$)' |
  sed 's/\[.*//' > "$work/lines.txt"
sed -E 's/^  ([a-z][a-z-]*).*/\1/' "$work/lines.txt" > "$work/requests.txt"
grep -v '^  expect' "$work/lines.txt" | grep -o -E '\| [a-z][a-z-]*' | sed 's/^| //' \
  >> "$work/requests.txt"

PELLIXSIM_COMPLETION=$script WORK=$work bash <<'TESTS'
set -u
source "$PELLIXSIM_COMPLETION"
failures=0
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _pellixsim
  printf '%s\n' "${COMPREPLY[@]}"
}
offers() {  # LINE WORD: completing LINE offers WORD
  if ! complete_line "$1" | grep -qxF -- "$2"; then
    echo "completing \"$1\" does not offer $2" >&2
    failures=$((failures + 1))
  fi
}
while read -r option; do
  offers "pellixsim ${option%${option#???}}" "$option"
done < "$WORK/options.txt"
while read -r word; do
  offers "pellixsim --dev0 mem:8M ${word%${word#??}}" "$word"
done < "$WORK/requests.txt"
: > "$WORK/disc.iso"
offers "pellixsim --build " nt_cardbus
offers "pellixsim --build w9x" w9x_pc16
offers "pellixsim --dev1 " cdrom:
# Bash splits words at a colon: what follows "cdrom:" is offered alone.
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
offers "pellixsim --dev1 cdrom:$WORK/di" "$WORK/disc.iso"
offers "pellixsim --trace-only " events
offers "pellixsim fault stay" stay-busy
offers "pellixsim inquiry expect " register
offers "pellixsim inquiry expect register " device-control
offers "pellixsim inquiry expect register command " not-written
offers "pellixsim adapter-state " restore
offers "pellixsim --dev1 cdrom insert-disc $WORK/di" "$WORK/disc.iso"
if [ "$(complete_line 'pellixsim --options ')" != "" ]; then
  echo "completing the value of --options offers words" >&2
  failures=$((failures + 1))
fi
exit $((failures != 0))
TESTS
