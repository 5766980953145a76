// The zsh script. zsh keeps "--name=x" and "host:port" as one word and quotes what it inserts itself, so
// the script only removes the quoting of the words typed so far, asks the program, and hands the candidates
// to compadd as plain array elements.
#include <string_view>

#include "cli/skript_vorlage.hpp"
#include "cli/skripte.hpp"

namespace dervo::cli {

namespace {

// Words 2 up to the one before the cursor, plus the part of the current word before the cursor,
// each with one quoting level removed, are passed to the program; a leading "~/" in the program
// path becomes $HOME. Without a last ":digits" line the directive stays 1, and the function
// returns 1 with nothing offered. Bit 8 builds a _files glob from the values, each quoted with (b)
// so characters such as * match only themselves; bit 16 lists folders only. Otherwise compadd adds
// the values in an unsorted group, with -S '' under bit 2, and shows padded "value  -- text" lines
// when any value has a description.
constexpr std::string_view kZsh = R"ZSH(#compdef @PROGRAMM@
# zsh completion for @PROGRAMM@, written by "@PROGRAMM@ completion zsh". Every candidate comes from the program
# itself at completion time ("@PROGRAMM@ @KOMPLETT@ WORDS..."): this script passes the words typed so far and
# offers the answer. The answer is only data here: it is never run as code, expanded or used as a pattern.

_@FUNK@() {
    local -a worte zeilen werte texte anzeigen optionen
    local zeile wert text programm direktive=1 breite=0 mitText=0 i

    # The words up to the cursor as the program will receive them: one level of quoting removed, nothing
    # expanded.
    worte=("${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}")
    programm=${(Q)words[1]}
    [[ $programm == '~/'* ]] && programm=$HOME/${programm#'~/'}

    zeilen=("${(@f)$("$programm" @KOMPLETT@ "${(@)worte}" 2>/dev/null)}")
    zeile=${zeilen[-1]}
    if [[ $zeile == :* && -n ${zeile#:} && ${zeile#:} != *[^0-9]* ]]; then
        direktive=${zeile#:}
        zeilen[-1]=()
    fi
    (( direktive & 1 )) && return 1

    for zeile in "${(@)zeilen}"; do
        wert=${zeile%%$'\t'*}
        [[ -n $wert ]] || continue
        text=
        [[ $zeile == *$'\t'* ]] && text=${zeile#*$'\t'}
        werte+=("$wert")
        texte+=("$text")
        [[ -n $text ]] && mitText=1
        (( ${#wert} > breite )) && breite=${#wert}
    done

    if (( direktive & 8 )); then
        # The candidates are file extensions, each taken literally into the pattern.
        (( ${#werte} )) || return 1
        _files -g "*.(${(j:|:)${(@b)werte}})"
        return
    fi
    if (( direktive & 16 )); then
        _files -/
        return
    fi
    # An unsorted group keeps the program's order.
    optionen=(-V @FUNK@-vorschlaege)
    (( direktive & 2 )) && optionen+=(-S '')
    if (( mitText )); then
        for (( i = 1; i <= ${#werte}; i++ )); do
            if [[ -n ${texte[i]} ]]; then
                anzeigen+=("${(r:breite:)werte[i]}  -- ${texte[i]}")
            else
                anzeigen+=("${werte[i]}")
            fi
        done
        compadd "${(@)optionen}" -l -d anzeigen -a werte && return
    else
        compadd "${(@)optionen}" -a werte && return
    fi
    # Nothing fits the word: the shell's own file names, unless the program said no.
    (( direktive & 4 )) && return 1
    _files
}

if [[ ${funcstack[1]-} == _@FUNK@ ]]; then
    # Loaded from fpath by compinit: this file is the body of _@FUNK@.
    _@FUNK@ "$@"
else
    compdef _@FUNK@ @NAME@
fi
)ZSH";

}  // namespace

// The template works both autoloaded and sourced, which the funcstack test tells apart. When
// compadd adds nothing for the word, _files runs unless bit 4 is set. Under bit 8, an empty
// extension list returns 1 before _files is reached.
Status SchreibeZshSkript(const Command& wurzel, std::ostream& aus, bool mitBeschreibung) {
  return schreibeVorlage(kZsh, wurzel, aus, mitBeschreibung);
}

}  // namespace dervo::cli
