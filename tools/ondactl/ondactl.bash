# Bash completion for ondactl: its commands, the options of the command being
# written (and the tool's own, which every command takes), and their values.
# Needs nothing of the bash-completion package.

_ondactl_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

_ondactl() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="info play restart stop boot send receive list keys"
    local tool_options="--model --device --capture --json --verbose --version --help"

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
        mapfile -t COMPREPLY < <(compgen -W "values unit" -- "$cur")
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
        # The simulated instrument, and the names of the instruments attached.
        local names
        names=$("${COMP_WORDS[0]}" list 2>/dev/null |
            awk '{ for (i = 1; i <= 3; i++) if ($i != "-" && $i ~ /^(Ezusb-|usb:)/) print $i }')
        mapfile -t COMPREPLY < <(compgen -W "sim $names" -- "$cur")
        return
        ;;
    --capture | --file | --plot)
        _ondactl_files
        return
        ;;
    --samples | --amplitude | --offset | --cycles | --seed | --reload | --timebase | --pipe | --length)
        COMPREPLY=()
        return
        ;;
    esac

    # The command whose options are being written: the last one given.
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case " $commands " in
        *" ${COMP_WORDS[i]} "*) command=${COMP_WORDS[i]} ;;
        esac
    done

    if [[ $cur == -* ]]; then
        local options
        case $command in
        play) options="--shape --samples --amplitude --offset --cycles --seed --file --scale --plot --loop --reload --timebase --clip --wrap" ;;
        restart) options="--loop --reload --timebase --clip" ;;
        boot) options="--strict" ;;
        send) options="--pipe --block" ;;
        receive) options="--pipe --block --length" ;;
        *) options="" ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options $tool_options" -- "$cur")
        return
    fi
    if [[ $command == boot && ($previous == boot || $previous == --strict) ]]; then
        _ondactl_files
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
}

complete -F _ondactl ondactl
