# bash completion for pellixsim, made by `pellixsim --completion-script`.
#   source tools/pellixsim-completion.bash   (or copy it to
#   ~/.local/share/bash-completion/completions/pellixsim)
_pellixsim() {
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -ra words <<< "$line"
  [[ $line == *[[:blank:]] ]] && words+=("")
  local n=${#words[@]} cur='' prev='' before=''
  ((n > 0)) && cur=${words[n - 1]}
  ((n > 1)) && prev=${words[n - 2]}
  ((n > 2)) && before=${words[n - 3]}
  local flags='-h --help --trace --hex --trace-fold --print-registry --print-config --dump-machine --completion-script'
  local valued='--machine --build --nt --options --dev0 --dev1 --trace-only --vcd --registry --limit --entry-limit --target --card'
  local requests='inquiry capacity mode-sense test-unit-ready request-sense mode-select read write verify check cdb abort reset-bus wait remove-card insert-card remove-disc insert-disc fault expect stop restart adapter-state tur demo help'
  local -a found=()
  local files=0
  case $prev in
    --machine|--registry|insert-disc|from|to) files=1 ;;
    --build) found=(w9x_cardbus nt_cardbus w9x_pc16 nt_pc16) ;;
    --nt) found=(4.0 5.0) ;;
    --target|--card) found=(0 1) ;;
    --trace-only) found=(io mem dma pci events) ;;
    --dev0|--dev1)
      if [[ $cur == disk:* || $cur == cdrom:* ]]; then
        local kind=${cur%%:*}
        local f
        while IFS= read -r f; do found+=("$kind:$f"); done < <(compgen -f -- "${cur#*:}")
      else
        found=(disk: mem: cdrom cdrom: tape none)
      fi ;;
    fault) found=(bad-blocks abort-command abort-packet stay-busy write-never-drq drq-stuck no-medium medium-changed identify-delay identify-never-drq no-interrupt packet-never-drq busy-shows-status command-error packet-sense status-reason-delay) ;;
    expect) found=(status scsi-status sense data trace register) ;;
    adapter-state) found=(save restore) ;;
    register)
      [[ $before == expect ]] && found=(controller-status interrupt-control control engine-select prd-address prd-length data error features count sector cylinder-low cylinder-high device status command window-address engine-position engine-control alt-status device-control card-control timing) ;;
    *)
      if [[ $before == register ]]; then
        found=(written read not-written not-read)
      elif [[ " $valued " == *" $prev "* ]]; then
        :
      elif [[ $cur == -* ]]; then
        found=($flags $valued)
      else
        found=($requests)
        files=1
      fi ;;
  esac
  COMPREPLY=()
  local w
  for w in "${found[@]}"; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
  if ((files)); then
    while IFS= read -r w; do COMPREPLY+=("$w"); done < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
  fi
  # Bash splits the word at a colon (disk:FILE): offer only what follows the last one.
  if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
    local head=${cur%:*}:
    COMPREPLY=("${COMPREPLY[@]#"$head"}")
  fi
  [[ $cur == disk: || $cur == mem: || $cur == cdrom: ]] && compopt -o nospace 2>/dev/null
  for w in "${COMPREPLY[@]}"; do [[ $w == *: ]] && compopt -o nospace 2>/dev/null; done
  return 0
}
complete -F _pellixsim pellixsim
