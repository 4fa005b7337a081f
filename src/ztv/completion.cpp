#include "ztv/completion.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helpers/flagset.h"
#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"
#include "ztv/options.h"

namespace ztv {

namespace {

// The word lists both scripts complete from, space-separated.
struct Words {
  std::string commands;     // the command words of this build
  std::string pathCommands; // commands whose positional arguments are local paths
  std::string flags;        // the global flags' names without dashes (before a command word)
  std::vector<std::pair<std::string, std::string>> commandFlags;  // each command's flags, global ones included
  std::string valueFlags;   // flags that take a value
  std::string pathFlags;    // flags whose value is a local path
  std::string truthFlags;   // text flags whose value is true or false
};

// Adds the space only between words, so "cat" then "head" gives "cat head" with no padding at the
// ends; the bash template adds the padding its searches need.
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
    if (IsGlobalFlag(flag.name)) Append(w.flags, flag.name);
    if (flag.takesValue) Append(w.valueFlags, flag.name);
    if (TakesLocalPath(flag.name)) Append(w.pathFlags, flag.name);
    if (TakesTrueOrFalse(flag.name)) Append(w.truthFlags, flag.name);
  }
  for (const CommandRow& row : CommandTable()) {
    if (FindCommand(row.word, jobsEnabled) == nullptr) continue;
    // A flag the command's help page leaves out (one it refuses, or a short
    // form) is not offered; the global flags are every command's.
    const std::set<std::string> shown = row.help ? FlagsOnPage(row.help) : std::set<std::string>{};
    std::string own;
    for (const helpers::FlagSet::Entry& flag : flags.Entries()) {
      if (!CommandReadsFlag(row.word, flag.name)) continue;
      if (row.help && !IsGlobalFlag(flag.name) && !shown.contains(flag.name)) continue;
      Append(own, flag.name);
    }
    w.commandFlags.emplace_back(std::string(row.word), std::move(own));
  }
  return w;
}

// The case arms that set `flags` to the command word's own: bash's form
// "    word) flags='...' ;;", zsh's "    (word) flags=(...) ;;".
std::string FlagCases(const Words& w, bool zsh) {
  std::string arms;
  for (const auto& [word, own] : w.commandFlags) {
    // For the word rm with flags "json space-id", bash gets rm) flags='json space-id' ;; and zsh
    // gets (rm) flags=(json space-id) ;; because bash splits a string later while zsh keeps an
    // array.
    arms += zsh ? "        (" + word + ") flags=(" + own + ") ;;\n"
               : "                " + word + ") flags='" + own + "' ;;\n";
  }
  return arms;
}

// The completion function's name: "_" and the program's name, with "_" for
// "-" where the shell needs a plain name.
std::string FunctionName(std::string_view program, bool plain) {
  std::string name = "_" + std::string(program);
  if (plain) std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

}  // namespace

std::string BashCompletion(bool jobsEnabled, std::string_view program) {
  const Words w = CollectWords(jobsEnabled);
  const std::string fn = FunctionName(program, true);
  // Membership tests look for " word " in a list padded with spaces.
  return "# bash completion for " + std::string(program) + R"(, generated from its command table and flags.

_ztv_local_paths() {
    compopt -o filenames 2>/dev/null || :  # only inside a completion
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

)" + fn + R"(() {
    local commands=')" + w.commands + R"('
    local flags=')" + w.flags + R"('
    local value_flags=' )" + w.valueFlags + R"( '
    local path_flags=' )" + w.pathFlags + R"( '
    local path_commands=' )" + w.pathCommands + R"( '
    local truth_flags=' )" + w.truthFlags + R"( '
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
        [[ $truth_flags == *" $flag "* ]] && mapfile -t COMPREPLY < <(compgen -W 'true false' -- "$cur")
        return 0
    fi

    if [[ $cur == -* ]]; then
        # The flags the command reads; before a command word, the global ones.
        if (( COMP_CWORD > 1 )); then
            case ${COMP_WORDS[1]} in
)" + FlagCases(w, false) + R"(            esac
        fi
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

complete -F )" + fn + " " + std::string(program) + R"(
)";
}

std::string ZshCompletion(bool jobsEnabled, std::string_view program) {
  const Words w = CollectWords(jobsEnabled);
  const std::string fn = FunctionName(program, false);
  return "#compdef " + std::string(program) + "\n# zsh completion for " + std::string(program) +
         R"(, generated from its command table and flags.

)" + fn + R"(() {
  local -a commands flags value_flags path_flags path_commands truth_flags
  commands=()" + w.commands + R"()
  flags=()" + w.flags + R"()
  value_flags=()" + w.valueFlags + R"()
  path_flags=()" + w.pathFlags + R"()
  path_commands=()" + w.pathCommands + R"()
  truth_flags=()" + w.truthFlags + R"()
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
      elif (( ${truth_flags[(Ie)$flag]} )); then
        compset -P '*='
        compadd -- true false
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
      (( ${truth_flags[(Ie)$flag]} )) && compadd -- true false
      return
    fi
  fi

  if [[ $cur == -* ]]; then
    # The flags the command reads; before a command word, the global ones.
    if (( CURRENT > 2 )); then
      case ${words[2]} in
)" + FlagCases(w, true) + R"(      esac
    fi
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

)" + fn + R"( "$@"
)";
}

}  // namespace ztv
