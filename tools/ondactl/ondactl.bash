# Bash completion for ondactl: its commands, the options of the command being
# written (and the tool's own, which every command takes), and their values.
# Needs nothing of the bash-completion package.

_ondactl_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

# The device names to offer: the simulated instrument, the forms of the names
# of real ones, and the names of the instruments attached.
_ondactl_names() {
    local names
    names=$("${COMP_WORDS[0]}" list 2>/dev/null |
        awk '{ for (i = 1; i <= 3; i++) if ($i != "-" && $i ~ /^(Ezusb-|usb:)/) print $i }')
    mapfile -t COMPREPLY < <(compgen -W "sim Ezusb- usb: $names" -- "$cur")
    # A form goes on with its number or ids.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *[-:] ]] && compopt -o nospace 2>/dev/null
}

_ondactl() {
    # Bash splits words at = and : too (COMP_WORDBREAKS), which device names
    # hold: the words are taken from the line up to the cursor instead, split
    # at blanks alone, and what is offered loses the part of the word that bash
    # split off before its own current word.
    local line=${COMP_LINE-${COMP_WORDS[*]}}
    line=${line:0:${COMP_POINT-${#line}}}
    local words
    read -ra words <<< "$line"
    [[ -z $line || $line == *[[:space:]] ]] && words+=("")
    local cur=${words[-1]}
    local previous=
    ((${#words[@]} > 1)) && previous=${words[-2]}
    local split_off=${cur%"${COMP_WORDS[COMP_CWORD]}"}
    _ondactl_offer "$previous" "${words[@]}"
    [[ -n $split_off ]] && COMPREPLY=("${COMPREPLY[@]#"$split_off"}")
    return 0
}

_ondactl_offer() {
    local previous=$1
    shift
    local typed=("$@")
    local commands="info play restart stop boot send receive list keys"
    local tool_options="--model --device --capture --force --json --verbose --version --help"

    case $previous in
    --model)
        # The models that the tool's help lists for --model: "--model TEXT:{full,compact}".
        local models
        models=$("${COMP_WORDS[0]}" --help 2>/dev/null | sed -n 's/^ *--model [A-Z]*:{\([^}]*\)}.*/\1/p')
        mapfile -t COMPREPLY < <(compgen -W "${models//,/ }" -- "$cur")
        return
        ;;
    --shape)
        mapfile -t COMPREPLY < <(compgen -W "sine square triangle saw noise dc" -- "$cur")
        return
        ;;
    --scale)
        mapfile -t COMPREPLY < <(compgen -W "values unit dac" -- "$cur")
        return
        ;;
    --device)
        # After a comma: the keys of the name's kind, as `ondactl keys` lists them.
        if [[ $cur == *,* ]]; then
            local keys
            keys=$("${COMP_WORDS[0]}" keys "${cur%%,*}" 2>/dev/null | awk 'NR > 1 { print $2 "=" }')
            mapfile -t COMPREPLY < <(compgen -P "${cur%,*}," -W "$keys" -- "${cur##*,}")
            compopt -o nospace 2>/dev/null
            return
        fi
        _ondactl_names
        return
        ;;
    --capture | --file | --plot)
        _ondactl_files
        return
        ;;
    --samples | --amplitude | --offset | --cycles | --seed | --reload | --timebase | --pipe | \
        --length | --column | --channel | --address)
        COMPREPLY=()
        return
        ;;
    esac

    # The command whose options are being written: the last one given.
    local command="" i
    for ((i = 1; i < ${#typed[@]} - 1; i++)); do
        case " $commands " in
        *" ${typed[i]} "*) command=${typed[i]} ;;
        esac
    done

    if [[ $cur == -* ]]; then
        local options
        case $command in
        play) options="--shape --samples --amplitude --offset --cycles --seed --file --column --channel --scale --plot --loop --reload --timebase --clip --wrap" ;;
        restart) options="--loop --reload --timebase --clip" ;;
        boot) options="--strict --binary --address" ;;
        send) options="--pipe --block" ;;
        receive) options="--pipe --block --length" ;;
        *) options="" ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options $tool_options" -- "$cur")
        return
    fi
    if [[ $command == boot && ($previous == boot || $previous == --strict || $previous == --binary) ]]; then
        _ondactl_files
        return
    fi
    # keys NAME: the kinds, as the names that they take begin.
    if [[ $command == keys && $previous == keys ]]; then
        _ondactl_names
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
}

complete -F _ondactl ondactl
