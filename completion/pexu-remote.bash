# bash completion for pexu-remote                         -*- shell-script -*-
#
# Completes the options, host names after -a/--host, nothing after
# -k/--key, and otherwise the command words. The configuration writes are
# offered with their "=" and without a trailing space, so that their
# numbers can follow at once (quote the word and its numbers as one
# argument: put_config_outputs='2 1 100 2 250').

_pexu_remote()
{
    local cur prev after_equals=
    local cword=$COMP_CWORD
    cur=${COMP_WORDS[cword]}
    prev=
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
    COMPREPLY=()

    # With "=" among the word breaks, "--host=name" arrives as the three
    # words "--host" "=" "name".
    if [[ $cur == = ]]; then
        cur=
        after_equals=1
    elif [[ $prev == = ]]; then
        ((cword > 1)) && prev=${COMP_WORDS[cword - 2]}
        after_equals=1
    fi
    # Without "=" among the word breaks, it arrives whole.
    case $cur in
        --host=*)
            prev=--host
            cur=${cur#--host=}
            ;;
        --key=* | *=*)
            return 0
            ;;
    esac

    case $prev in
        -a | --host | /a)
            mapfile -t COMPREPLY < <(compgen -A hostname -- "$cur")
            return 0
            ;;
        -k | --key | /k)
            # The key text is never guessed or offered.
            return 0
            ;;
    esac
    # After the "=" of a configuration write come its numbers.
    [[ $after_equals ]] && return 0

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-h -p -k -a -v
            --help --plain --key --host --verbose' -- "$cur")
        return 0
    fi

    mapfile -t COMPREPLY < <(compgen -W 'get_version get_info
        get_config_sensor get_config_channels get_config_outputs get_status
        get_timer put_config_sensor= put_config_channels= put_config_outputs=
        start stop reset_counters automatic_mode_restart' -- "$cur")
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}
complete -F _pexu_remote pexu-remote
