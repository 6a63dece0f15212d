# bash completion of ui-util, the admin tool of liborvex-ui-util.
# Stands alone (no bash-completion helpers needed); installed as
# share/bash-completion/completions/ui-util.

_ui_util()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local -a words=("${COMP_WORDS[@]:1:COMP_CWORD-1}")
    local command=${words[0]-} sub=${words[1]-} opts=

    case $prev in
    --deny | --pid | --fail-interval) return ;; # a number
    --unlock-time)
        # A duration: a number with a unit (90s, 15m, 2h, 1d; a bare number is
        # minutes), or never.
        COMPREPLY=($(compgen -W "never" -- "$cur"))
        return
        ;;
    --perm-file | --env-file)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --has)
        COMPREPLY=($(compgen -W "configure configure-control view view-configuration admin trace control
            admin-control interface-control routing-control security-control clear maintenance shell all" -- "$cur"))
        return
        ;;
    esac

    case $COMP_CWORD in
    1)
        COMPREPLY=($(compgen -W "lockout access perms demo help --help --version" -- "$cur"))
        return
        ;;
    esac
    case $command in
    lockout)
        if [ "$COMP_CWORD" = 2 ]; then
            COMPREPLY=($(compgen -W "list count check attempts fail lock unlock reset --help" -- "$cur"))
            return
        fi
        case $sub in
        list) opts="--json --fleet --conf" ;;
        count) opts="--json" ;;
        check) opts="--json --no-expire" ;;
        attempts) opts="--json --fleet --conf" ;;
        fail) opts="--deny --unlock-time --fail-interval" ;;
        # unlock --all forgets only the counts of locked users; reset --all
        # forgets every count too.
        unlock | reset) opts="--all --fleet --conf" ;;
        esac
        ;;
    access) opts="--at --json" ;;
    perms) opts="--pid --has --perm-file --env-file --json" ;;
    help)
        if [ "$COMP_CWORD" = 2 ]; then
            COMPREPLY=($(compgen -W "lockout access perms demo" -- "$cur"))
        elif [ "$COMP_CWORD" = 3 ] && [ "$sub" = lockout ]; then
            COMPREPLY=($(compgen -W "list count check attempts fail lock unlock reset" -- "$cur"))
        fi
        return
        ;;
    esac
    case $cur in
    -*) COMPREPLY=($(compgen -W "$opts --help" -- "$cur")) ;;
    *)
        # A user name: the accounts of the password database.
        case $command in
        access | perms) COMPREPLY=($(compgen -u -- "$cur")) ;;
        lockout)
            if [ "$sub" = lock ] && [ "$COMP_CWORD" = 4 ]; then
                COMPREPLY=($(compgen -W "never" -- "$cur")) # the DURATION
            elif [ "$sub" != list ] && [ "$sub" != count ]; then
                COMPREPLY=($(compgen -u -- "$cur"))
            fi
            ;;
        esac
        ;;
    esac
}
complete -F _ui_util ui-util
