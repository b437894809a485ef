#!/usr/bin/env bash
# Cross-builds, static, the libraries parlaro's Windows build links, from
# Debian's own source packages (apt-get source), with MinGW-w64:
# wxWidgets 3.2 (MSW), libsndfile, libsoxr, libebur128 and SDL2 (whose
# channel converter the sound reader uses). They go into a cache outside the
# clone:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/parlaro-windows/<key>
# (PARLARO_WINDOWS_CACHE names another folder instead of parlaro-windows).
# <key> is made of the source packages' versions and of this script's and
# the toolchain file's content: a second run with nothing changed finds the
# folder and ends, a changed recipe builds into a new one. The last line
# printed is the folder, for PARLARO_WINDOWS_LIBRARIES.
# Installs what it needs with apt-get (as root, or through sudo), and adds a
# deb-src entry beside Debian's own when there is none. Builds with as many
# jobs as nproc allows (taskset limits it).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repository=$(cd "$here/../.." && pwd)
toolchain=$repository/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
cache_root=${PARLARO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parlaro-windows}
jobs=$(nproc)

say() { echo "prepare-libraries: $*" >&2; }
fail() {
    say "$*"
    exit 1
}

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# --- What the chain needs from Debian --------------------------------------
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 nsis dpkg-dev cmake make pkg-config xz-utils nlohmann-json3-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done

# apt-get source needs a deb-src entry: the same archives and suites as the
# binary packages come from.
sources_file=/etc/apt/sources.list.d/debian.sources
source_entry=/etc/apt/sources.list.d/parlaro-debian-src.sources
has_source_entry() {
    grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
need_update=0
if ! has_source_entry; then
    [ -f "$sources_file" ] ||
        fail "There is no deb-src entry and no $sources_file to copy one from; add a deb-src line for Debian 12 to /etc/apt/sources.list."
    say "adding $source_entry (deb-src, as $sources_file)"
    sed 's/^Types:.*/Types: deb-src/' "$sources_file" | "${as_root[@]}" tee "$source_entry" >/dev/null
    need_update=1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    "${as_root[@]}" apt-get update -q >&2
    need_update=0
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# --- Which sources: the versions apt-get source would fetch ----------------
source_packages=(wxwidgets3.2 libsndfile libsoxr libebur128 libsdl2)
# Prints "file size sha256" for each file of the source package $1.
source_files() {
    apt-get source --print-uris --only-source "$1" 2>/dev/null |
        sed -n "s/^'[^']*' \([^ ]*\) \([0-9]*\) SHA256:\([0-9a-f]*\)$/\1 \2 \3/p"
}
if [ "$need_update" -eq 1 ] || [ -z "$(source_files libsoxr)" ]; then
    "${as_root[@]}" apt-get update -q >&2
fi
declare -A version
for package in "${source_packages[@]}"; do
    dsc=$(source_files "$package" | awk '$1 ~ /\.dsc$/ {print $1}')
    [ -n "$dsc" ] || fail "apt-get source knows no source package $package; is the deb-src entry right?"
    dsc=${dsc%.dsc}
    version[$package]=${dsc#*_}
done

# --- The cache's key ---------------------------------------------------------
key=$({
    for package in "${source_packages[@]}"; do echo "$package ${version[$package]}"; done
    cat "${BASH_SOURCE[0]}" "$toolchain"
} | sha256sum | cut -c1-16)
prefix=$cache_root/$key
mkdir -p "$cache_root/sources"
exec 9>"$cache_root/$key.lock"
flock 9
if [ -f "$prefix/complete" ]; then
    say "already built: $prefix"
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d "$cache_root/build.XXXXXX")
# A run that does not finish leaves nothing that looks built.
trap 'rm -rf "$work"; [ -f "$prefix/complete" ] || rm -rf "$prefix"' EXIT
mkdir -p "$prefix"
for package in "${source_packages[@]}"; do echo "$package ${version[$package]}"; done >"$prefix/versions"
: >"$prefix/build-times"

# Configure scripts and CMake may run a test program: under Wine, in a
# prefix of this run's own.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Downloads the source package $1 into the shared sources folder (apt-get
# source checks every file against the archive's signed index) and unpacks
# it, with Debian's patches, into $work/$1.
fetch() {
    local package=$1 name=${1}_${version[$1]}
    (cd "$cache_root/sources" && apt-get source --download-only --only-source "$package=${version[$package]}" \
        >"$work/$package.fetch.log" 2>&1) || true
    if [ -f "$cache_root/sources/$name.dsc" ] &&
        dpkg-source -x "$cache_root/sources/$name.dsc" "$work/$package" >>"$work/$package.fetch.log" 2>&1; then
        return
    fi
    # The archive does not serve every .debian part (libebur128's): then
    # the upstream tarball alone, checked against the index's checksum.
    local orig='' sum
    read -r orig _ sum < <(source_files "$package" | awk '$1 ~ /\.orig\.tar\./') || true
    [ -n "${orig:-}" ] && [ -f "$cache_root/sources/$orig" ] ||
        { cat "$work/$package.fetch.log" >&2; fail "The source package $package could not be fetched."; }
    echo "$sum  $cache_root/sources/$orig" | sha256sum -c --quiet ||
        fail "$orig does not match the archive's checksum; delete it and run again."
    mkdir -p "$work/$package"
    tar -xf "$cache_root/sources/$orig" -C "$work/$package" --strip-components=1
}

# Runs "$@" for library $1, logging to $work/$1.log and timing it.
build() {
    local package=$1 started
    shift
    say "building $package ${version[$package]} with $jobs jobs"
    started=$(date +%s)
    if ! "$@" >"$work/$package.log" 2>&1; then
        tail -n 40 "$work/$package.log" >&2
        fail "Building $package failed; the lines above are the end of its log."
    fi
    echo "$package $(($(date +%s) - started)) s at $jobs jobs" | tee -a "$prefix/build-times" >&2
}

cmake_library() {
    local package=$1
    shift
    cmake -S "$work/$package" -B "$work/$package-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DPARLARO_WINDOWS_LIBRARIES="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" &&
        cmake --build "$work/$package-build" -j "$jobs" &&
        cmake --install "$work/$package-build"
}

# Only the window's features: MSW, static, no built-in png/zlib/expat (the
# Debian source has none); XPM is built in, the icon comes as an .ico.
wxwidgets() (
    mkdir -p "$work/wxwidgets3.2-build" && cd "$work/wxwidgets3.2-build" &&
        "$work/wxwidgets3.2/configure" --host=$triplet --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" \
            CC=$triplet-gcc-posix CXX=$triplet-g++-posix --prefix="$prefix" \
            --with-msw --disable-shared --with-cxx=17 --without-subdirs --disable-all-features \
            --enable-unicode --enable-intl --enable-log --enable-file --enable-streams \
            --enable-textfile --enable-datetime --enable-stdpaths --enable-timer --enable-threads \
            --enable-cmdline --enable-display --enable-fontmap --enable-exceptions \
            --enable-longlong --enable-ffile --enable-stopwatch --enable-textbuf --enable-geometry \
            --enable-dynlib --enable-dynamicloader \
            --enable-button --enable-bmpbutton --enable-combobox --enable-choice --enable-textctrl --enable-stattext \
            --enable-msgdlg --enable-menus --enable-tooltips --enable-popupwin --enable-uiactionsim \
            --enable-image --enable-xpm --enable-graphics_ctx --enable-dccache --enable-wxdib \
            --enable-uxtheme --enable-ole --enable-variant --enable-dataobj --enable-regkey \
            --enable-menubar --disable-accessibility \
            --without-zlib --without-libpng --without-libjpeg --without-libtiff --without-expat \
            --without-regex --without-liblzma --without-libcurl --without-nanosvg --without-opengl \
            --without-libiconv --without-libmspack &&
        make -j "$jobs" && make install
)

for package in "${source_packages[@]}"; do
    fetch "$package"
done
build libsndfile cmake_library libsndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF \
    -DINSTALL_MANPAGES=OFF -DENABLE_PACKAGE_CONFIG=ON
build libsoxr cmake_library libsoxr -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DWITH_LSR_BINDINGS=OFF
# libsoxr installs its pkg-config file everywhere but on Windows: made here
# from its own template.
sed -e 's|${PROJECT_NAME}|soxr|g' -e 's|${DESCRIPTION_SUMMARY}|The SoX Resampler library|' \
    -e "s|\${PROJECT_VERSION}|${version[libsoxr]%%-*}|" -e "s|\${LIB_INSTALL_DIR}|$prefix/lib|" \
    -e "s|\${INCLUDE_INSTALL_DIR}|$prefix/include|" "$work/libsoxr/src/soxr.pc.in" \
    >"$prefix/lib/pkgconfig/soxr.pc"
build libebur128 cmake_library libebur128 -DENABLE_TESTS=OFF
build libsdl2 cmake_library libsdl2 -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
build wxwidgets3.2 wxwidgets

# nlohmann-json is headers alone: a folder holding only a link to them (all
# of /usr/include would bring glibc's in), and its CMake files, which find
# the headers beside themselves.
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
mkdir -p "$prefix/share/cmake"
ln -sfn /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"

touch "$prefix/complete"
say "built: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
