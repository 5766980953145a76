// The fish script. fish asks a condition whether to add its own file names and then the candidates; both
// share one answer of the program per command line. fish quotes what it inserts itself.
#include <string_view>

#include "cli/skript_vorlage.hpp"
#include "cli/skripte.hpp"

namespace dervo::cli {

namespace {

// `__@FUNK@_frage` keeps its result in globals keyed by the text before the cursor, so the
// condition and the candidate function, which both call it, run the program once per line. It
// counts the candidates whose start equals the unescaped current word. `__@FUNK@_ohne_dateien`
// suppresses fish's file names when that count is above zero or the directive has any of bits 1,
// 4, 8 or 16 (together 29). An answer without a last ":digits" line leaves the directive at 1, so
// nothing is offered and file names stay off. Bit 8 lists matching files plus folders with a
// slash; bit 16 uses fish's folder completion.
constexpr std::string_view kFish =
    R"FISH(# fish completion for @PROGRAMM@, written by "@PROGRAMM@ completion fish". Every candidate comes from the
# program itself at completion time ("@PROGRAMM@ @KOMPLETT@ WORDS..."): this script passes the words typed so
# far and offers the answer. The answer is only data here: it is never run as code, expanded or used as a
# pattern.

# Asks the program once per command line: the candidates go to __@FUNK@_kandidaten, the directive to
# __@FUNK@_direktive.
function __@FUNK@_frage
    set -l zeile (commandline -cp | string collect)
    if set -q __@FUNK@_zeile; and test "$zeile" = "$__@FUNK@_zeile"
        return
    end
    set -g __@FUNK@_zeile $zeile
    set -g __@FUNK@_kandidaten
    set -g __@FUNK@_werte
    set -g __@FUNK@_direktive 1
    set -g __@FUNK@_passend 0
    set -l worte (commandline -opc)
    set -l programm $worte[1]
    set -e worte[1]
    test -n "$programm"; or return
    set -l aktuell (commandline -ct)
    set aktuell (string unescape -- "$aktuell")
    set -l antwort ($programm @KOMPLETT@ $worte "$aktuell" 2>/dev/null)
    string match -qr -- '^:[0-9]+$' "$antwort[-1]"; or return
    set __@FUNK@_direktive (string sub -s 2 -- $antwort[-1])
    set -e antwort[-1]
    for zeile in $antwort
        set -l wert (string split -m 1 \t -- $zeile)[1]
        if test -n "$wert"
            set -a __@FUNK@_kandidaten $zeile
            set -a __@FUNK@_werte $wert
            set -l anfang (string sub -l (string length -- "$aktuell") -- $wert)
            if test "$anfang" = "$aktuell"
                set __@FUNK@_passend (math $__@FUNK@_passend + 1)
            end
        end
    end
end

# Succeeds when fish must not add file names of its own: the program offered something that fits the word,
# or forbade file names, or asked for a kind of them that the candidates below supply.
function __@FUNK@_ohne_dateien
    __@FUNK@_frage
    test $__@FUNK@_passend -gt 0; or test (math "bitand($__@FUNK@_direktive, 29)") -ne 0
end

function __@FUNK@_vorschlaege
    __@FUNK@_frage
    set -l d $__@FUNK@_direktive
    test (math "bitand($d, 1)") -eq 0; or return
    set -l aktuell (commandline -ct)
    set aktuell (string unescape -- "$aktuell")
    if test (math "bitand($d, 8)") -ne 0
        # The candidates are file extensions: files that end in one of them, and folders.
        for datei in "$aktuell"*
            if test -d "$datei"
                printf '%s/\n' $datei
                continue
            end
            for endung in .$__@FUNK@_werte
                if test (string sub -s -(string length -- $endung) -- $datei) = "$endung"
                    printf '%s\n' $datei
                    break
                end
            end
        end
        return
    end
    if test (math "bitand($d, 16)") -ne 0
        __fish_complete_directories "$aktuell"
        return
    end
    printf '%s\n' $__@FUNK@_kandidaten
    # fish puts a blank after a single candidate; a second one that only extends it keeps the cursor at
    # the end of the word.
    if test (math "bitand($d, 2)") -ne 0; and test (count $__@FUNK@_kandidaten) -eq 1
        printf '%s.\n' $__@FUNK@_werte[1]
    end
end

complete -c @NAME@ -e
complete -c @NAME@ -n __@FUNK@_ohne_dateien -f
complete -c @NAME@ -k -a '(__@FUNK@_vorschlaege)'
)FISH";

}  // namespace

// The template registers three complete rules for the quoted name. The first erases earlier rules
// for the command, the second turns off file names whenever the condition succeeds, and the third,
// with -k, keeps the candidates in the program's order. fish quotes what it inserts itself, so
// candidates are printed unquoted, each with its description after a tab.
Status SchreibeFishSkript(const Command& wurzel, std::ostream& aus, bool mitBeschreibung) {
  return schreibeVorlage(kFish, wurzel, aus, mitBeschreibung);
}

}  // namespace dervo::cli
