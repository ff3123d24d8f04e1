#!/usr/bin/env bash
# Installs the agent engine as the command `velmor` under ~/.velmor/bin and puts that folder on PATH.
set -euo pipefail

APP=dravik

MUTED='\033[0;2m'
RED='\033[0;31m'
ORANGE='\033[38;5;214m'
NC='\033[0m'

usage() {
    cat <<USAGE
Dravik Installer

Usage: install.sh [options]

Options:
    -h, --help                Display this help message
    -v, --version <version>   Install a specific version (e.g., 1.0.180)
    -b, --binary <path>       Install from a local binary instead of downloading
        --no-modify-path      Don't modify shell config files (.zshrc, .bashrc, etc.)

Examples:
    install.sh --binary ./fernwick-cli
    install.sh --binary ./fernwick-cli --no-modify-path
USAGE
}

requested_version=${VERSION:-}
no_modify_path=false
binary_path=""

while [[ $# -gt 0 ]]; do
    case "$1" in
    -h | --help)
        usage
        exit 0
        ;;
    -v | --version)
        if [[ -n "${2:-}" ]]; then
            requested_version="${2#v}"
            shift 2
        else
            echo -e "${RED}Error: --version requires a version argument${NC}"
            exit 1
        fi
        ;;
    -b | --binary)
        if [[ -n "${2:-}" ]]; then
            binary_path="$2"
            shift 2
        else
            echo -e "${RED}Error: --binary requires a path argument${NC}"
            exit 1
        fi
        ;;
    --no-modify-path)
        no_modify_path=true
        shift
        ;;
    *)
        echo -e "${ORANGE}Warning: Unknown option '$1'${NC}" >&2
        shift
        ;;
    esac
done

INSTALL_DIR=$HOME/.velmor/bin
mkdir -p "$INSTALL_DIR"

# The copy goes to a temporary name first and is then renamed, so a `velmor` that is running
# right now is replaced cleanly instead of failing with "Text file busy".
install_program() {
    local source=$1
    local staging="$INSTALL_DIR/.velmor.install.$$"
    cp "$source" "$staging"
    chmod 755 "$staging"
    mv -f "$staging" "$INSTALL_DIR/velmor"
}

detect_platform() {
    local raw_os arch
    raw_os=$(uname -s)
    case "$raw_os" in
    Darwin*) os="darwin" ;;
    Linux*) os="linux" ;;
    MINGW* | MSYS* | CYGWIN*) os="windows" ;;
    *) os="$raw_os" ;;
    esac
    arch=$(uname -m)
    case "$arch" in
    aarch64 | arm64) arch="arm64" ;;
    x86_64 | amd64) arch="x64" ;;
    esac
    if [[ "$os" == "darwin" && "$arch" == "x64" ]] && [[ "$(sysctl -n sysctl.proc_translated 2>/dev/null || echo 0)" == "1" ]]; then
        arch="arm64"
    fi
    case "$os-$arch" in
    linux-x64 | linux-arm64 | darwin-x64 | darwin-arm64 | windows-x64) ;;
    *)
        echo -e "${RED}Unsupported OS/Arch: $os/$arch${NC}"
        exit 1
        ;;
    esac
}

if [[ -n "$binary_path" ]]; then
    if [[ ! -f "$binary_path" ]]; then
        echo -e "${RED}Error: Binary not found at ${binary_path}${NC}"
        exit 1
    fi
    echo -e ""
    echo -e "${MUTED}Installing ${NC}${APP} ${MUTED}from: ${NC}${binary_path}"
    install_program "$binary_path"
else
    detect_platform
    # Downloading release archives is not offered: this installer ships inside the application,
    # which always passes its own engine with --binary.
    echo -e "${RED}Error: no release download is available${requested_version:+ for $requested_version}; use --binary <path>${NC}"
    exit 1
fi

print_manual() {
    local config_file=$1 command=$2
    echo -e "Manually add the directory to ${config_file} (or similar):"
    echo -e "  ${command}"
}

add_to_path() {
    local config_file=$1 command=$2
    if grep -Fxq -- "$command" "$config_file"; then
        echo -e "Command already exists in ${config_file}, skipping write."
    elif [[ -w "$config_file" ]]; then
        {
            echo ""
            echo "# ${APP}"
            echo "$command"
        } >>"$config_file"
        echo -e "${MUTED}Successfully added ${NC}${APP} ${MUTED}to \$PATH in ${NC}${config_file}"
    else
        print_manual "$config_file" "$command"
    fi
}

if [[ "$no_modify_path" != "true" ]]; then
    XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-$HOME/.config}
    current_shell=$(basename "${SHELL:-sh}")
    case "$current_shell" in
    fish) config_files="$HOME/.config/fish/config.fish" ;;
    zsh)
        zdot=${ZDOTDIR:-$HOME}
        config_files="$zdot/.zshrc $zdot/.zshenv $XDG_CONFIG_HOME/zsh/.zshrc $XDG_CONFIG_HOME/zsh/.zshenv"
        ;;
    bash) config_files="$HOME/.bashrc $HOME/.bash_profile $HOME/.profile $XDG_CONFIG_HOME/bash/.bashrc $XDG_CONFIG_HOME/bash/.bash_profile" ;;
    ash | sh) config_files="$HOME/.ashrc $HOME/.profile /etc/profile" ;;
    *) config_files="$HOME/.bashrc $HOME/.bash_profile $XDG_CONFIG_HOME/bash/.bashrc $XDG_CONFIG_HOME/bash/.bash_profile" ;;
    esac

    config_file=""
    for file in $config_files; do
        if [[ -f "$file" ]]; then
            config_file=$file
            break
        fi
    done

    if [[ -z "$config_file" ]]; then
        echo -e "No config file found for ${current_shell}. You may need to manually add to PATH:"
        echo -e "  export PATH=${INSTALL_DIR}:\$PATH"
    elif [[ ":$PATH:" != *":$INSTALL_DIR:"* ]]; then
        case "$current_shell" in
        fish) add_to_path "$config_file" "fish_add_path $INSTALL_DIR" ;;
        zsh | bash | ash | sh) add_to_path "$config_file" "export PATH=$INSTALL_DIR:\$PATH" ;;
        *)
            export PATH=$INSTALL_DIR:$PATH
            print_manual "$config_file" "export PATH=$INSTALL_DIR:\$PATH"
            ;;
        esac
    fi
fi

echo -e ""
echo -e "${MUTED}     _                _ _    ${NC}"
echo -e "${MUTED}  __| |_ __ __ ___ _(_) | __${NC}"
echo -e "${MUTED} / _\` | '__/ _\` \\ \\ / / | |/ /${NC}"
echo -e "${MUTED}| (_| | | | (_| |\\ V /| |   < ${NC}"
echo -e "${MUTED} \\__,_|_|  \\__,_| \\_/ |_|_|\\_\\\\${NC}"
echo -e ""
echo -e "${MUTED}Open a new terminal and run:${NC} velmor"
echo -e ""
