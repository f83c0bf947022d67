# Shared by the scripts: package installation and the Wine set-up.

need_packages=(cmake g++ make googletest libgtest-dev libbenchmark-dev mingw-w64 wine64 xvfb
  zlib1g-dev libssl-dev libbz2-dev liblzma-dev clang libclang-rt-14-dev python3 xz-utils)

ensure_packages() {
  local missing=() p
  for p in "${need_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq >/dev/null 2>&1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
    { echo "apt-get install failed for: ${missing[*]}"; return 1; }
}

wine_prepare() { # build folder: a Wine prefix of our own inside it
  export WINEPREFIX="$1/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mshtml=d;winemenubuilder.exe=d"
  export WINEARCH=win64
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
    /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
}

wine_run() { # program and arguments, under 64-bit Wine
  /usr/lib/wine/wine64 "$@"
}
