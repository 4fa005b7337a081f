#include "ztv/completion.h"

#include "helpers/flagset.h"
#include "ztv/command_table.h"
#include "ztv/options.h"

namespace ztv {

namespace {

// The word lists both scripts complete from, space-separated.
struct Words {
  std::string commands;     // the command words of this build
  std::string pathCommands; // commands whose positional arguments are local paths
  std::string flags;        // flag names without dashes
  std::string valueFlags;   // flags that take a value
  std::string pathFlags;    // flags whose value is a local path
};

void Append(std::string& list, std::string_view word) {
  if (!list.empty()) list += ' ';
  list += word;
}

Words CollectWords(bool jobsEnabled) {
  Words w;
  for (const CommandRow& row : CommandTable()) {
    if (FindCommand(row.word, jobsEnabled) == nullptr) continue;
    Append(w.commands, row.word);
    if (row.localPaths) Append(w.pathCommands, row.word);
  }
  helpers::FlagSet flags("ztv");
  Options options;
  DeclareFlags(flags, options);
  for (const helpers::FlagSet::Entry& flag : flags.Entries()) {
    Append(w.flags, flag.name);
    if (flag.takesValue) Append(w.valueFlags, flag.name);
    if (TakesLocalPath(flag.name)) Append(w.pathFlags, flag.name);
  }
  return w;
}

}  // namespace

std::string BashCompletion(bool jobsEnabled) {
  const Words w = CollectWords(jobsEnabled);
  // Membership tests look for " word " in a list padded with spaces.
  return R"(# bash completion for ztv, generated from its command table and flags.

_ztv_local_paths() {
    compopt -o filenames 2>/dev/null || :  # only inside a completion
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_ztv() {
    local commands=')" + w.commands + R"('
    local flags=')" + w.flags + R"('
    local value_flags=' )" + w.valueFlags + R"( '
    local path_flags=' )" + w.pathFlags + R"( '
    local path_commands=' )" + w.pathCommands + R"( '
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' flag='' i
    COMPREPLY=()
    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}

    # The value of a flag: after "-name" or, as bash splits at "=", after "-name =".
    if [[ $cur == '=' && $prev == -* ]]; then
        flag=$prev
        cur=''
    elif [[ $prev == '=' ]] && (( COMP_CWORD > 1 )); then
        flag=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $prev == -* ]]; then
        flag=$prev
    fi
    flag=${flag#-}
    flag=${flag#-}
    if [[ -n $flag && $value_flags == *" $flag "* ]]; then
        [[ $path_flags == *" $flag "* ]] && _ztv_local_paths "$cur"
        return 0
    fi

    if [[ $cur == -* ]]; then
        local dashes=-
        [[ $cur == --* ]] && dashes=--
        for i in $flags; do
            [[ $dashes$i == "$cur"* ]] && COMPREPLY+=("$dashes$i")
        done
        return 0
    fi
    if (( COMP_CWORD == 1 )); then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return 0
    fi
    # Positional arguments come before the first flag; later ones are ignored.
    for (( i = 2; i < COMP_CWORD; i++ )); do
        [[ ${COMP_WORDS[i]} == -* ]] && return 0
    done
    [[ $path_commands == *" ${COMP_WORDS[1]} "* ]] && _ztv_local_paths "$cur"
    return 0
}

complete -F _ztv ztv
)";
}

std::string ZshCompletion(bool jobsEnabled) {
  const Words w = CollectWords(jobsEnabled);
  return R"(#compdef ztv
# zsh completion for ztv, generated from its command table and flags.

_ztv() {
  local -a commands flags value_flags path_flags path_commands
  commands=()" + w.commands + R"()
  flags=()" + w.flags + R"()
  value_flags=()" + w.valueFlags + R"()
  path_flags=()" + w.pathFlags + R"()
  path_commands=()" + w.pathCommands + R"()
  local cur=${words[CURRENT]} prev=${words[CURRENT-1]} flag= i

  # -name=value: the value after the "=".
  if [[ $cur == -*=* ]]; then
    flag=${cur%%=*}
    flag=${flag#-}
    flag=${flag#-}
    if (( ${value_flags[(Ie)$flag]} )); then
      if (( ${path_flags[(Ie)$flag]} )); then
        compset -P '*='
        _files
      fi
      return
    fi
  fi
  # -name value
  if [[ $prev == -* ]]; then
    flag=${prev#-}
    flag=${flag#-}
    if (( ${value_flags[(Ie)$flag]} )); then
      (( ${path_flags[(Ie)$flag]} )) && _files
      return
    fi
  fi

  if [[ $cur == -* ]]; then
    local dashes=-
    [[ $cur == --* ]] && dashes=--
    compadd -- "${(@)flags/#/$dashes}"
    return
  fi
  if (( CURRENT == 2 )); then
    compadd -- $commands
    return
  fi
  # Positional arguments come before the first flag; later ones are ignored.
  for (( i = 3; i < CURRENT; i++ )); do
    [[ ${words[i]} == -* ]] && return
  done
  (( ${path_commands[(Ie)${words[2]}]} )) && _files
}

_ztv "$@"
)";
}

}  // namespace ztv
