# bash completion of tvnctl: its commands, each command's options and
# settings, the formats, files where a file is wanted, and the MACs of the
# device list in the working directory (config.csv), if there is one.

_tvnctl_macs() {
    [ -r config.csv ] || return
    cut -d';' -f1 config.csv 2>/dev/null | tr -d '\r' | grep -E '^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$'
}

_tvnctl() {
    local cur prev words cword
    _init_completion -n = || return

    # The command, and how many operands (words not options) follow it.
    local command="" operands=0 i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --format | --iface | --wait | --timeout | --retries | --in-flight | --list | --password-file | --password)
                ((i++))
                ;;
            -*) ;;
            search | show | set | time | apply)
                if [ -z "$command" ]; then command=${words[i]}; else ((operands++)); fi
                ;;
            *) [ -n "$command" ] && ((operands++)) ;;
        esac
    done

    case $prev in
        --format)
            COMPREPLY=($(compgen -W 'table csv json config' -- "$cur"))
            return
            ;;
        --iface)
            COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur"))
            return
            ;;
        --list | --password-file)
            _filedir
            return
            ;;
        --wait | --timeout | --retries | --in-flight | --password)
            return
            ;;
    esac

    local common='--format --json --iface --help --version'
    local requests='--timeout --retries --in-flight'
    local passwords='--list --password-file --password'
    case $command in
        "")
            COMPREPLY=($(compgen -W 'search show set time apply --help --version' -- "$cur"))
            ;;
        search)
            COMPREPLY=($(compgen -W "$common --wait $passwords" -- "$cur"))
            ;;
        show)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$common $requests" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_tvnctl_macs)" -- "$cur"))
            fi
            ;;
        set)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$common $requests $passwords" -- "$cur"))
            elif [ "$operands" -eq 0 ]; then
                COMPREPLY=($(compgen -W "$(_tvnctl_macs)" -- "$cur"))
            else
                compopt -o nospace
                COMPREPLY=($(compgen -W 'name= ip= mask= gateway= brightness=' -- "$cur"))
            fi
            ;;
        time)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$common $requests $passwords" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_tvnctl_macs)" -- "$cur"))
            fi
            ;;
        apply)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$common $requests $passwords --dry-run" -- "$cur"))
            else
                _filedir
            fi
            ;;
    esac
} &&
    complete -F _tvnctl tvnctl
