# bash completion for ensemble: its commands, their options and the files they take.

_ensemble()
{
    local cur prev words cword
    _init_completion || return

    local commands="info image load save convert view print help"
    local cmd="" sub="" more="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *)
                if [[ -z $cmd ]]; then
                    cmd=${words[i]}
                elif [[ ($cmd == image || $cmd == help) && -z $sub ]]; then
                    sub=${words[i]}
                elif [[ $cmd == help ]]; then
                    more=${words[i]}
                fi
                ;;
        esac
    done

    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    # Options that take a value.
    case $prev in
        --password | --section | --command | --size | --sections | --copies | --scale)
            return
            ;;
        --password-file)
            _filedir
            return
            ;;
        --kernel)
            COMPREPLY=($(compgen -W "nearest triangle cubic bell bspline lanczos3 mitchell" -- "$cur"))
            return
            ;;
        --snapshot)
            _filedir png
            return
            ;;
        --pdf)
            _filedir pdf
            return
            ;;
        --batch)
            _filedir xml
            return
            ;;
    esac

    local options=""
    case $cmd in
        help)
            # One command, and after "image" one of its two: help takes no more.
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "${commands% help}" -- "$cur"))
            elif [[ $sub == image && -z $more ]]; then
                COMPREPLY=($(compgen -W "info convert" -- "$cur"))
            fi
            return
            ;;
        info) options="--json --password --password-file --help" ;;
        load) options="--json --stream --password --password-file --help" ;;
        save) options="--force --help" ;;
        convert) options="--metric --inch --force --help" ;;
        view) options="--section --command --password --password-file --size --events --force --verbose --snapshot --help" ;;
        print) options="--pdf --sections --copies --batch --password --password-file --force --help" ;;
        image)
            case $sub in
                "")
                    COMPREPLY=($(compgen -W "info convert --help" -- "$cur"))
                    return
                    ;;
                info) options="--json --help" ;;
                convert) options="--scale --kernel --force --help" ;;
            esac
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    _filedir
}
complete -F _ensemble ensemble
