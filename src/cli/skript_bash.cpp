// The bash script. bash hands the function the line split at blanks and at the characters of
// COMP_WORDBREAKS ("--name" "=" "x"); the script joins what touches on the line, removes the quoting, asks
// the program, and puts each candidate back into the line quoted for the place where it goes.
#include <string_view>

#include "cli/skript_vorlage.hpp"
#include "cli/skripte.hpp"

namespace dervo::cli {

namespace {

constexpr std::string_view kBash =
    R"BASH(# bash completion for @PROGRAMM@                                 -*- shell-script -*-
# Written by "@PROGRAMM@ completion bash". Every candidate comes from the program itself at completion time
# ("@PROGRAMM@ @KOMPLETT@ WORDS..."): this script passes the words typed so far and offers the answer. The
# answer is only data here: it is never run as code, expanded or used as a pattern.

# REPLY: the word as the program will receive it, quotes and backslashes removed, nothing expanded.
# __@FUNK@_modus: the quote still open at the end of the word ("'", '"' or empty).
__@FUNK@_entquote() {
    local wort=$1 zeichen i=0
    REPLY=
    __@FUNK@_modus=
    while (( i < ${#wort} )); do
        zeichen=${wort:i:1}
        i=$((i + 1))
        if [[ $__@FUNK@_modus == "'" ]]; then
            if [[ $zeichen == "'" ]]; then __@FUNK@_modus=; else REPLY+=$zeichen; fi
        elif [[ $__@FUNK@_modus == '"' ]]; then
            if [[ $zeichen == '"' ]]; then
                __@FUNK@_modus=
            elif [[ $zeichen == '\' && ${wort:i:1} == [\$\`\"\\] ]]; then
                REPLY+=${wort:i:1}
                i=$((i + 1))
            else
                REPLY+=$zeichen
            fi
        elif [[ $zeichen == "'" || $zeichen == '"' ]]; then
            __@FUNK@_modus=$zeichen
        elif [[ $zeichen == '\' ]]; then
            REPLY+=${wort:i:1}
            i=$((i + 1))
        else
            REPLY+=$zeichen
        fi
    done
}

__@FUNK@_vervollstaendige() {
    local IFS=$' \t\n' REPLY __@FUNK@_modus
    local zeile=${COMP_LINE:0:COMP_POINT} pos=0 luecke i teil=
    local -a worte=()
    COMPREPLY=()

    # The words up to the cursor as the user typed them. Pieces that touch on the line ("--name" "=" "x",
    # "host" ":" "8080") are one word for the program.
    for (( i = 0; i <= COMP_CWORD && i < ${#COMP_WORDS[@]}; i++ )); do
        luecke=0
        while [[ ${zeile:pos:1} == [[:space:]] ]]; do
            pos=$((pos + 1))
            luecke=1
        done
        teil=${COMP_WORDS[i]}
        if (( i == COMP_CWORD )); then teil=${zeile:pos}; fi
        if [[ ${zeile:pos:${#teil}} != "$teil" ]]; then
            # No line that fits the words (the function was called by hand): take the words as they are.
            worte=("${COMP_WORDS[@]:0:COMP_CWORD}" "${COMP_WORDS[COMP_CWORD]}")
            teil=${COMP_WORDS[COMP_CWORD]}
            break
        fi
        pos=$((pos + ${#teil}))
        if (( i > 0 && luecke == 0 )); then worte[-1]+=$teil; else worte+=("$teil"); fi
    done
    (( ${#worte[@]} >= 2 )) || worte+=("")

    # What the shell replaces: the text after an open quote, else the last piece bash split off (nothing when
    # that piece is the "=" or ":" itself). What stays in front of it is `vorn`.
    local wort=${worte[-1]} ersetzt=$teil
    __@FUNK@_entquote "$wort"
    local aktuell=$REPLY modus=$__@FUNK@_modus
    if [[ -n $modus ]]; then
        ersetzt=${wort##*"$modus"}
    elif [[ -n $teil && -n ${COMP_WORDBREAKS-} && -z ${teil//["$COMP_WORDBREAKS"]/} ]]; then
        ersetzt=
    fi
    __@FUNK@_entquote "${wort:0:${#wort}-${#ersetzt}}"
    local vorn=$REPLY

    local -a argumente=()
    for (( i = 1; i < ${#worte[@]} - 1; i++ )); do
        __@FUNK@_entquote "${worte[i]}"
        argumente+=("$REPLY")
    done
    __@FUNK@_entquote "${worte[0]}"
    local programm=$REPLY
    if [[ $programm == "~/"* ]]; then programm=$HOME/${programm:2}; fi

    local -a zeilen=()
    mapfile -t zeilen < <("$programm" @KOMPLETT@ "${argumente[@]}" "$aktuell" 2>/dev/null)
    local direktive=1
    if (( ${#zeilen[@]} > 0 )) && [[ ${zeilen[-1]} =~ ^:[0-9]+$ ]]; then
        direktive=${zeilen[-1]:1}
        unset 'zeilen[-1]'
    fi
    (( direktive & 1 )) && return 0
    (( direktive & 2 )) && compopt -o nospace 2>/dev/null
    # The program's order stands.
    compopt -o nosort 2>/dev/null

    local wert beschreibung rest
    local -a werte=() texte=()
    for zeile in "${zeilen[@]}"; do
        wert=${zeile%%$'\t'*}
        beschreibung=
        if [[ $zeile == *$'\t'* ]]; then beschreibung=${zeile#*$'\t'}; fi
        [[ -n $wert ]] || continue
        werte+=("$wert")
        texte+=("$beschreibung")
    done

    if (( direktive & 8 )); then
        # The candidates are file extensions: files that end in one of them, and folders, sorted by bash.
        compopt -o filenames +o nosort 2>/dev/null
        local datei endung
        while IFS= read -r datei; do
            if [[ -d $datei ]]; then
                COMPREPLY+=("$datei")
                continue
            fi
            for endung in "${werte[@]}"; do
                if [[ $datei == *."$endung" ]]; then
                    COMPREPLY+=("$datei")
                    break
                fi
            done
        done < <(compgen -f -- "$aktuell")
        return 0
    fi
    if (( direktive & 16 )); then
        compopt -o dirnames 2>/dev/null
        return 0
    fi
    # Each candidate that fits the word goes in for the text the shell replaces, quoted for where it lands.
    local -a einfuegen=() passend=()
    for (( i = 0; i < ${#werte[@]}; i++ )); do
        [[ ${werte[i]} == "$aktuell"* ]] || continue
        rest=${werte[i]:${#vorn}}
        case $modus in
            "'")
                # A quote cannot stand inside single quotes.
                [[ $rest == *"'"* ]] && continue
                ;;
            '"')
                rest=${rest//\\/\\\\}
                rest=${rest//\$/\\\$}
                rest=${rest//\`/\\\`}
                rest=${rest//\"/\\\"}
                ;;
            *)
                [[ -n $rest ]] && printf -v rest '%q' "$rest"
                ;;
        esac
        einfuegen+=("$rest")
        passend+=("${texte[i]}")
    done
    if (( ${#einfuegen[@]} == 0 )); then
        # Nothing fits: the shell's own file names, unless the program said no.
        (( direktive & 4 )) || compopt -o default 2>/dev/null
        return 0
    fi

    # Descriptions only where bash lists the candidates; a single one or menu completion takes the bare
    # text.
    local mitText=0 breite=0
    for (( i = 0; i < ${#einfuegen[@]}; i++ )); do
        [[ -n ${passend[i]} ]] && mitText=1
        (( ${#einfuegen[i]} > breite )) && breite=${#einfuegen[i]}
    done
    if (( mitText == 0 || ${#einfuegen[@]} <= 1 )) || [[ ${COMP_TYPE-} == 37 || ${COMP_TYPE-} == 42 ]]; then
        COMPREPLY=("${einfuegen[@]}")
        return 0
    fi
    local platz=$(( ${COLUMNS:-80} - breite - 6 )) eintrag
    for (( i = 0; i < ${#einfuegen[@]}; i++ )); do
        eintrag=${einfuegen[i]}
        beschreibung=${passend[i]}
        if [[ -n $beschreibung ]]; then
            if (( ${#beschreibung} > platz )); then
                beschreibung=${beschreibung:0:platz > 1 ? platz - 1 : 0}…
            fi
            printf -v eintrag '%s%*s  (%s)' "$eintrag" $(( breite - ${#eintrag} )) '' "$beschreibung"
        fi
        COMPREPLY+=("$eintrag")
    done
}

complete -F __@FUNK@_vervollstaendige @NAME@
)BASH";

}  // namespace

// The program's stderr is dropped, and its last line counts as the directive only if it is ":"
// followed by digits; otherwise the directive stays 1, and bit 1 ends the function with nothing
// offered. Bit 2 turns off the trailing blank. Bit 8 lists compgen -f files ending in "." plus one
// of the candidates, along with every folder. Bit 16 hands over to bash's folder completion. When
// no candidate is left after the filtering, bash's default completion runs unless bit 4 is set.
// Empty values are skipped, and nosort keeps the program's order except in the file case.
Status SchreibeBashSkript(const Command& wurzel, std::ostream& aus, bool mitBeschreibung) {
  // Each kept candidate is inserted without its `vorn` part. After an open single quote,
  // candidates containing a quote are dropped; after a double quote, \, $, ` and " get a
  // backslash; elsewhere printf %q quotes it. Descriptions are shown only when two or more
  // candidates remain, one of them has text, and COMP_TYPE is neither of the two values tested.
  // Each entry is then padded to the widest and followed by its description in parentheses, cut
  // with "…" to COLUMNS (80 if unset) minus that width minus 6, so at width 14 a 70-character
  // description keeps 59 characters.
  return schreibeVorlage(kBash, wurzel, aus, mitBeschreibung);
}

}  // namespace dervo::cli
