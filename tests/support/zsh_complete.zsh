# Completes one command line in a real interactive zsh, as <TAB> does, and prints every match the
# completion functions offer, one a line (without what is already typed before an "=").
#   zsh -f zsh_complete.zsh FUNCTION_DIR WORK_DIR WORD...
# The words are joined by blanks; the last is the word at the cursor. FUNCTION_DIR holds the
# completion function, found through fpath as zsh finds a package's.
zmodload zsh/zpty || exit 5
function_dir=$1 work_dir=$2
shift 2
line="${(j: :)@}"
setup=$(mktemp) || exit 6
cat >$setup <<SETUP
PS1='' PROMPT='' RPROMPT=''
fpath=(${(q)function_dir} \$fpath)
autoload -Uz compinit && compinit -u -D
cd ${(q)work_dir}
zstyle ':completion:*' list-grouped false
zstyle ':completion:*' insert-tab false
# Each match handed to compadd is printed as well as added.
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "\$@"; return; fi
  local -a found
  builtin compadd -A found "\$@"
  local match
  for match in \$found; do print -r -- "MATCH:\$match"; done
  builtin compadd "\$@"
}
_zc_begin() { print -r -- BEGIN-MATCHES; }
_zc_end() { print -r -- END-MATCHES; exit 0; }
compprefuncs=(_zc_begin)
comppostfuncs=(_zc_end)
bindkey '^I' complete-word
print -r -- READY
SETUP
zpty z zsh -f -i
zpty -w z "source ${(q)setup}"
while zpty -r z out; do [[ $out == *READY* ]] && break; done
zpty -w -n z "$line"$'\t'
started=0
while zpty -r z out; do
  out=${${out//$'\r'/}%$'\n'}
  [[ $out == *BEGIN-MATCHES* ]] && { started=1; continue; }
  [[ $out == *END-MATCHES* ]] && break
  (( started )) && [[ $out == *MATCH:?* ]] && print -r -- ${out#*MATCH:}
done
zpty -d z
rm -f $setup
