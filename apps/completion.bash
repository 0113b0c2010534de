# bash completion of lumigrab and lumisim.
#
# Nothing here lists an option or a value: every Tab asks the program being
# completed (its --help, --cpu list, the refusal of an option given no
# value), so the completion says what that very build takes.  An option's
# form in --help says what its value is: lower-case words are the values
# themselves (auto|window|terminal|none), FILE and DIR are files and
# folders, FILE.png a PNG, camera:DEVICE a video device, PROFILE the names
# `OPTION list` prints, KIND the words the program's refusal of the option
# without a value lists ("--adapter takes auto, vga, ... or ati"), and the
# other forms (N, SECONDS, PORT...) are numbers, which are not completed.
# The driver's slash arguments and the modes of /m come from lumigrab's
# --help, for lumisim too (the lumigrab beside it).

# The option entries of `program --help`: "NAME FORM" a line (FORM empty
# for an option that takes no value), slash arguments as /b, /c...
_lumi_entries() {
    local line re='^  (--[a-z0-9-]+|/[a-z])(n?)( ([^ ]+))?( .*)?$'
    while IFS= read -r line; do
        [[ $line =~ $re ]] && printf '%s %s\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[4]}"
    done < <("$1" --help 2>/dev/null)
}

# The graphics modes /m takes, from the /mn paragraph of lumigrab --help.
_lumi_modes() {
    local line in_m=0
    while IFS= read -r line; do
        if [[ $line == "  /mn "* ]]; then
            in_m=1
        elif [[ $line != "        "* ]]; then
            in_m=0
        fi
        ((in_m)) && grep -o '[0-9][0-9]*' <<<"${line#  /mn}"
    done < <("$1" --help 2>/dev/null)
}

# The candidates for the value of `option`, whose form is `form`, of the
# program `prog`, one a line.
_lumi_values() {
    local prog=$1 option=$2 form=$3 cur=$4 alternative word
    local -a alternatives words
    IFS='|' read -r -a alternatives <<<"$form"
    for alternative in "${alternatives[@]}"; do
        case $alternative in
        FILE | FILE.*)
            compopt -o filenames 2>/dev/null
            if [[ $alternative == FILE.* ]]; then
                compgen -d -- "$cur"
                compgen -f -X "!*.${alternative#FILE.}" -- "$cur"
            else
                compgen -f -- "$cur"
            fi
            ;;
        DIR)
            compopt -o filenames 2>/dev/null
            compgen -d -- "$cur"
            ;;
        *:DEVICE)
            for word in /dev/video*; do
                [[ -e $word ]] && printf '%s\n' "${alternative%DEVICE}$word"
            done
            ;;
        PROFILE)
            printf 'list\n'
            "$prog" "$option" list 2>/dev/null </dev/null | while read -r word _; do printf '%s\n' "$word"; done
            ;;
        KIND)
            word=$("$prog" "$option" 2>&1 </dev/null | sed -n "1s/^[a-z]*: $option takes //p")
            IFS=', ' read -r -a words <<<"${word// or /, }"
            printf '%s\n' "${words[@]}"
            ;;
        *[A-Z]*) ;;  # a number, or a name only the user knows
        *) printf '%s\n' "$alternative" ;;
        esac
    done
}

# What a Tab offers for the word under the cursor, in COMPREPLY.
_lumi_complete() {
    local prog=${COMP_WORDS[0]/#\~/$HOME} command=${COMP_WORDS[0]##*/}
    # bash splits a word at its colons (testcard:moving, camera:/dev/video0):
    # put the pieces together again (below, only what follows the last colon
    # of the word typed is handed back, as bash replaces only that).
    local -a words=()
    local i w cword=-1 joined=0
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        w=${COMP_WORDS[i]}
        if ((${#words[@]} > 1)) && [[ $w == : || $joined == 1 ]]; then
            words[-1]+=$w
            [[ $w == : ]] && joined=1 || joined=0
        else
            words+=("$w")
            joined=0
        fi
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    if ((cword < 0)); then
        cword=${#words[@]}
        words+=("")
    fi
    local cur=${words[cword]} prev=${words[cword - 1]}

    # The driver's arguments' help is lumigrab's: lumisim's own sibling
    # when it was started by its path, else the one on the PATH.
    local lumigrab=$prog
    if [[ $command == lumisim ]]; then
        lumigrab=${prog%lumisim}lumigrab
        [[ $prog == */* && -x $lumigrab ]] || lumigrab=$(type -P lumigrab)
    fi

    local -A form=()
    local name value
    while read -r name value; do
        [[ $name == --* ]] && form[$name]=$value
    done < <(_lumi_entries "$prog")
    # Where the driver's arguments begin: after --, and for lumigrab at the
    # first word that is not one of its options.
    local driver=0
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            driver=1
            break
        elif [[ -n ${words[i]} && -n ${form[${words[i]}]} ]]; then
            ((i++))
        elif [[ $command == lumigrab && ${words[i]} != --* ]]; then
            driver=1
            break
        fi
    done

    local -a found=()
    local candidate
    if ((!driver && cword > 1)) && [[ -n $prev && -n ${form[$prev]} ]]; then
        while IFS= read -r candidate; do
            [[ $candidate == "$cur"* ]] && found+=("$candidate")
        done < <(_lumi_values "$prog" "$prev" "${form[$prev]}" "$cur")
    elif ((!driver)) && [[ $cur == -* || ( $command == lumisim && -z $cur ) ]]; then
        mapfile -t found < <(compgen -W "${!form[*]} --" -- "$cur")
    elif [[ $cur == /[mM]* ]]; then
        mapfile -t found < <(compgen -P "${cur:0:2}" -W "$(_lumi_modes "$lumigrab")" -- "${cur:2}")
    elif [[ $cur =~ ^/[a-zA-Z]?$ ]]; then
        while read -r name _; do
            [[ $name == /* && $name == "$cur"* ]] && found+=("$name")
        done < <(_lumi_entries "$lumigrab")
        # /b, /k... take their number straight after the letter.
        [[ ${#found[@]} == 1 && ${found[0]} != /c ]] && compopt -o nospace 2>/dev/null
    else
        compopt -o filenames 2>/dev/null
        mapfile -t found < <(compgen -f -- "$cur")
    fi
    if [[ $cur == *:* ]]; then
        for i in "${!found[@]}"; do found[i]=${found[i]#"${cur%:*}:"}; done
    fi
    COMPREPLY=("${found[@]}")
}

complete -F _lumi_complete lumigrab lumisim
