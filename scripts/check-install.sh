#!/usr/bin/env bash
# Checks the library as hosts get it, from the normal build tree (scripts/test.sh builds it):
#   - installs it into a temporary prefix and checks the layout and the version;
#   - builds a small C host (tests/install/host.c) against the prefix twice, with pkg-config
#     and with find_package(Trimel), and runs both (and once more against the unpacked Debian
#     package): initialise, find the three recording plugins, read a recording made by
#     `trimel mkrec`;
#   - checks the sonames, the exported symbols and the run paths with objdump;
#   - imports the Python package of each installed form (the prefix, a staged /usr/local, a
#     venv as the prefix, the Debian package) with tests/install/host.py, runs trimel-fleet
#     from each, and a batch on a Dask worker started from the venv;
#   - pip-installs python/ into a venv and runs the Python host and both commands from it;
#   - packs the Debian package and checks its contents, its dependencies, that lintian finds
#     no error and no warning docs/install.md does not explain, and that apt could install it.
# Usage: scripts/check-install.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
[ -f "$build/CMakeCache.txt" ] || { echo "check-install: no build in $build" >&2; exit 1; }
cmake --build "$build" >/dev/null

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
major=${version%%.*}
libdir=$(cache CMAKE_INSTALL_LIBDIR)

tmp=$(mktemp -d /tmp/trimel-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failures=0
fail() { echo "check-install: FAILED: $*" >&2; failures=$((failures + 1)); }
ok() { echo "check-install: ok: $*"; }
expect_eq() { # GOT WANT WHAT
  if [ "$1" = "$2" ]; then ok "$3: $1"; else fail "$3: '$1', expected '$2'"; fi
}

# What the prefix (and the package, under usr/) must hold.
private=$libdir/trimel
expected=(
  "$libdir/libtrimel.so.$major" "$libdir/libtrimel.so"
  "$private/libtrimel.so.$version" "$private/libtrimel.so.$major" "$private/libtrimel.so"
  "$private/libprismo.so.$version" "$private/libprismo.so.$major" "$private/libprismo.so"
  "$private/libtrimel_hevc.so" "$private/libtrimel_voice.so"
  "$private/plugin/folix_kwn/libfolix_kwn.so" "$private/plugin/folix_mp4/libfolix_mp4.so"
  "$private/plugin/folix_pemu/libfolix_pemu.so"
  include/trimel/trimel.h include/trimel/folix.h include/trimel/prismo.h
  include/trimel/folix_kwn.h
  "$libdir/pkgconfig/libtrimel.pc" "$libdir/cmake/Trimel/TrimelConfig.cmake"
  "$libdir/cmake/Trimel/TrimelConfigVersion.cmake" "$libdir/cmake/Trimel/TrimelTargets.cmake"
  bin/trimel share/doc/trimel/README.md
  share/man/man1/trimel.1.gz share/man/man1/trimel-fleet.1.gz share/man/man1/trimel-serve.1.gz
)

# --- the installed tree -------------------------------------------------------------------
cmake --install "$build" --prefix "$prefix" >/dev/null
missing=0
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || { fail "installed tree lacks $f"; missing=1; }
done
[ $missing -eq 0 ] && ok "installed tree holds the ${#expected[@]} expected files"
[ "$(readlink "$prefix/$libdir/libtrimel.so.$major")" = "trimel/libtrimel.so.$major" ] ||
  fail "$libdir/libtrimel.so.$major is not a link into $libdir/trimel"

expect_eq "$("$prefix/bin/trimel" --version)" "trimel $version" "trimel --version"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
expect_eq "$(pkg-config --modversion libtrimel)" "$version" "pkg-config version"

# --- objdump: sonames, exports, run paths -------------------------------------------------
soname() { objdump -p "$1" | awk '$1 == "SONAME" { print $2 }'; }
for lib in trimel prismo; do
  expect_eq "$(soname "$prefix/$private/lib$lib.so.$version")" "lib$lib.so.$major" "soname"
done
# Defined global symbols of the dynamic symbol table (the name is the last column), without
# the three the linker adds to every shared object that has no version script.
exported() {
  objdump -T "$1" | awk '$2 == "g" && $0 !~ /\*UND\*/ { print $NF }' |
    grep -vxE '__bss_start|_edata|_end' | sort
}
sed -n 's/^ *\(TRIMEL_[A-Za-z0-9_]*\);.*/\1/p' src/api/libtrimel.map | sort >"$tmp/map"
if diff "$tmp/map" <(exported "$prefix/$private/libtrimel.so.$version") >"$tmp/exports.diff"; then
  ok "libtrimel exports exactly the $(wc -l <"$tmp/map") TRIMEL_* names of libtrimel.map"
else
  fail "libtrimel's exports differ from src/api/libtrimel.map:"; cat "$tmp/exports.diff" >&2
fi
others=$(exported "$prefix/$private/libprismo.so.$version" | grep -v '^PRISMO_' || true)
expect_eq "$others" "" "libprismo's exports besides PRISMO_*"
# No installed binary may look for libraries in the build tree.
while IFS= read -r -d '' f; do
  if objdump -p "$f" 2>/dev/null | grep -E '^ *(RPATH|RUNPATH)' | grep -qF "$build"; then
    fail "${f#"$prefix"/} has a run path into the build tree"
  fi
done < <(find "$prefix/bin" "$prefix/$libdir" -type f -print0)

# --- the hosts ----------------------------------------------------------------------------
media=$tmp/media
mkdir -p "$media/recorder/20261215"
begin=1797314400  # 2026-12-15 06:00:00 UTC
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v libx264 -g 10 \
  -pix_fmt yuv420p "$media/camera.mp4"
ffmpeg -v error -i "$media/camera.mp4" -c:v libx265 -x265-params log-level=error -f hevc \
  "$media/camera.h265"
recording=$media/recorder/20261215/060000.grec
"$prefix/bin/trimel" mkrec -o "$recording" --begin "$begin" "$media/camera.mp4" >/dev/null
host_args=("$media/recorder" "$recording" "$media/camera.mp4" "$media/camera.h265" "$begin")

# Runs a host with nothing of the build tree on the loader's path; it must load the library
# from the prefix.
run_host() {
  local name=$1 host=$2 tree=${3:-$prefix}
  if ! env -u LD_LIBRARY_PATH ldd "$host" | grep "libtrimel.so.$major => $tree/" >/dev/null; then
    fail "$name host does not load libtrimel from $tree"; return
  fi
  if env -u LD_LIBRARY_PATH "$host" "${host_args[@]}" >"$tmp/$name.log" 2>&1; then
    ok "$name host: $(grep -c '^ok' "$tmp/$name.log") checks passed"
  else
    fail "$name host:"; cat "$tmp/$name.log" >&2
  fi
}

# pkg-config: linked through the development link in LIBDIR, so at run time the library is
# reached through the LIBDIR/libtrimel.so.MAJOR link and must find its folder behind it.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror tests/install/host.c -o "$tmp/host-pkgconfig" \
  $(pkg-config --cflags --libs libtrimel) -Wl,-rpath,"$prefix/$libdir"
run_host pkgconfig "$tmp/host-pkgconfig"

cmake -S tests/install/cmake -B "$tmp/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null
cmake --build "$tmp/cmake-host" >/dev/null
run_host find_package "$tmp/cmake-host/host"

# --- the Python package -------------------------------------------------------------------
# Each installed form is imported the way its users' python3 finds it, with nothing of the
# source or build tree on the path, and tests/install/host.py reads the samples through it.
python=$(cache TRIMEL_PYTHON)
pyver=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
clean_env=(env -u PYTHONPATH -u TRIMEL_LIBRARY -u LD_LIBRARY_PATH)
# PYTHON_COMMAND... TREE: runs the Python host against the package and library of TREE.
run_python_host() {
  local name=$1; shift
  local tree=${*: -1}
  if "${clean_env[@]}" "${@:1:$#-1}" tests/install/host.py "$tree" "${host_args[@]}" \
      >"$tmp/$name.log" 2>&1; then
    ok "python host ($name): $(grep -c '^ok' "$tmp/$name.log") checks passed"
  else
    fail "python host ($name):"; cat "$tmp/$name.log" >&2
  fi
}
# COMMAND_DIR NAME: the installed trimel-fleet lists the recording without any PYTHONPATH.
run_fleet_scan() {
  if "${clean_env[@]}" "$1/trimel-fleet" scan "$media/recorder" >"$tmp/$2-scan.log" 2>&1 &&
      grep -qxF "$recording" "$tmp/$2-scan.log"; then
    ok "trimel-fleet scan ($2)"
  else
    fail "trimel-fleet scan ($2):"; cat "$tmp/$2-scan.log" >&2
  fi
}

# Another prefix: PREFIX/lib/python3.X/site-packages, named by PYTHONPATH; the commands find it
# on their own.
site=$prefix/lib/python$pyver/site-packages
[ -f "$site/trimel/__init__.py" ] || fail "the prefix has no $site/trimel"
run_python_host prefix env PYTHONPATH="$site" "$python" "$prefix"
run_fleet_scan "$prefix/bin" prefix

# /usr/local, staged: the folder must be one Debian's python3 searches for /usr/local.
DESTDIR=$tmp/stage cmake --install "$build" --prefix /usr/local >/dev/null
local_site=/usr/local/lib/python$pyver/dist-packages
if "$python" -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$local_site"; then
  ok "$python searches $local_site"
else
  fail "$python does not search $local_site"
fi
[ -f "$tmp/stage$local_site/trimel/__init__.py" ] || fail "/usr/local has no $local_site/trimel"
run_python_host usr-local env PYTHONPATH="$tmp/stage$local_site" "$python" "$tmp/stage/usr/local"
run_fleet_scan "$tmp/stage/usr/local/bin" usr-local

# A venv as the prefix: its interpreter finds the package in its own site-packages, the
# commands run with that interpreter, and a Dask worker started from the venv (as on a
# cluster machine) runs a batch's tasks.
venv=$tmp/venv
"$python" -m venv --system-site-packages "$venv"
cmake --install "$build" --prefix "$venv" >/dev/null
run_python_host venv "$venv/bin/python" "$venv"
run_fleet_scan "$venv/bin" venv
expect_eq "$(head -n 1 "$venv/bin/trimel-fleet")" "#!$venv/bin/python3" "trimel-fleet's interpreter in a venv"
if "${clean_env[@]}" "$venv/bin/python" -c 'import distributed' 2>/dev/null; then
  port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  (cd "$tmp" && exec "${clean_env[@]}" timeout 120 "$venv/bin/python" -m distributed.cli.dask_scheduler \
    --host 127.0.0.1 --port "$port" --no-dashboard >"$tmp/scheduler.log" 2>&1) &
  scheduler=$!
  (cd "$tmp" && exec "${clean_env[@]}" timeout 120 "$venv/bin/python" -m distributed.cli.dask_worker \
    "tcp://127.0.0.1:$port" --nworkers 1 --no-dashboard >"$tmp/worker.log" 2>&1) &
  worker=$!
  if (cd "$tmp" && "${clean_env[@]}" timeout 100 "$venv/bin/trimel-fleet" gps "$media/recorder" \
      -o "$tmp/fleet-gps" --scheduler "tcp://127.0.0.1:$port" >"$tmp/fleet.log" 2>&1) &&
      grep -q '060000.grec,1,' "$tmp/fleet-gps/summary.csv"; then
    ok "trimel-fleet gps on a Dask worker started from the venv"
  else
    fail "trimel-fleet gps on a Dask worker of the venv:"
    cat "$tmp/fleet.log" "$tmp/fleet-gps/summary.csv" "$tmp/worker.log" >&2 || true
  fi
  kill "$worker" "$scheduler" 2>/dev/null || true
  wait "$worker" "$scheduler" 2>/dev/null || true
else
  fail "the venv does not see Debian's python3-distributed"
fi

# pip: `pip install ./python` into a venv, from Debian's setuptools without an index, gives the
# package and its two commands; the library comes from the prefix, named by TRIMEL_LIBRARY or
# found on the loader's path. Built from a copy of the tree, so no pip build files stay in it.
pip_venv=$tmp/pip-venv
"$python" -m venv --system-site-packages "$pip_venv"
mkdir -p "$tmp/src"
cp -r python include CMakeLists.txt "$tmp/src/"
if (cd "$tmp/src" && "${clean_env[@]}" TRIMEL_BUILD_DIR="$build" "$pip_venv/bin/pip" install \
    --no-build-isolation --no-index --no-cache-dir ./python >"$tmp/pip.log" 2>&1); then
  ok "pip install ./python into a venv"
else
  fail "pip install ./python:"; cat "$tmp/pip.log" >&2
fi
run_python_host pip-env env TRIMEL_LIBRARY="$prefix/$private" "$pip_venv/bin/python" "$pip_venv:$prefix"
run_python_host pip-loader env LD_LIBRARY_PATH="$prefix/$libdir" "$pip_venv/bin/python" "$pip_venv:$prefix"
if "${clean_env[@]}" TRIMEL_LIBRARY="$prefix/$private" "$pip_venv/bin/trimel-fleet" scan "$media/recorder" \
    2>&1 | grep -qxF "$recording"; then
  ok "trimel-fleet scan (pip)"
else
  fail "trimel-fleet scan (pip)"
fi
if "${clean_env[@]}" "$pip_venv/bin/trimel-serve" --help 2>&1 | grep -q '^usage: trimel serve' &&
    [ -f "$pip_venv/lib/python$pyver/site-packages/trimel/serve/web/trimel-serve.js" ]; then
  ok "trimel-serve (pip), with the browser bundle"
else
  fail "trimel-serve --help (pip), or the browser bundle is missing"
fi

# --- the Debian package -------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$tmp/deb" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(find "$tmp/deb" -maxdepth 1 -name '*.deb' | head -n 1)
if [ -n "$deb" ]; then
  dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./||' >"$tmp/contents"
  missing=0
  for f in "${expected[@]}"; do
    grep -qxF "usr/$f" "$tmp/contents" || { fail "package lacks /usr/$f"; missing=1; }
  done
  [ $missing -eq 0 ] && ok "$(basename "$deb") holds the ${#expected[@]} expected files"
  expect_eq "$(dpkg-deb --field "$deb" Version)" "$version" "package version"
  # Every library a packed binary needs (other than our own) must come from a package the
  # .deb depends on; the display library's font too.
  depends=$(dpkg-deb --info "$deb" | sed -n "s/^ Depends: //p")
  dpkg-deb -x "$deb" "$tmp/deb/root"
  needed=$(find "$tmp/deb/root" -type f -exec objdump -p {} \; 2>/dev/null |
    awk '$1 == "NEEDED" { print $2 }' | grep -vE '^(lib(trimel|prismo)|ld-linux)' | sort -u)
  depends_names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | sort -u)
  depends_on() { grep -qxF "$1" <<<"$depends_names"; }
  missing=0
  depends_on fonts-dejavu-core || { fail "package does not depend on fonts-dejavu-core"; missing=1; }
  for lib in $needed; do
    # The packages holding a file of that name; one of them must be a dependency.
    owners=$( (dpkg -S "*/$lib" 2>/dev/null || true) | sed 's/: .*//' | tr -d ' ' |
      tr ',' '\n' | sed 's/:.*//')
    found=0
    for o in $owners; do if depends_on "$o"; then found=1; fi; done
    [ $found -eq 1 ] || { fail "package does not depend on a package holding $lib"; missing=1; }
  done
  [ $missing -eq 0 ] && ok "package depends on: $depends"
  # The C host against the packed (stripped) tree, through its own pkg-config file.
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror tests/install/host.c -o "$tmp/host-deb" \
    $(PKG_CONFIG_PATH="$tmp/deb/root/usr/$libdir/pkgconfig" pkg-config --cflags --libs libtrimel) \
    -Wl,-rpath,"$tmp/deb/root/usr/$libdir"
  run_host deb "$tmp/host-deb" "$tmp/deb/root"
  # The package's Python package, in Debian's own folder, finds the packed library.
  deb_site=usr/lib/python3/dist-packages
  grep -qxF "$deb_site/trimel/__init__.py" "$tmp/contents" || fail "package lacks /$deb_site/trimel"
  run_python_host deb env PYTHONPATH="$tmp/deb/root/$deb_site" "$python" "$tmp/deb/root"
  # lintian: no error, and only the warnings docs/install.md gives a reason for.
  allowed_warnings=(maintainer-script-empty package-has-unnecessary-activation-of-ldconfig-trigger
    pkg-config-unavailable-for-cross-compilation)
  lintian_rc=0
  lintian --no-tag-display-limit "$deb" >"$tmp/lintian.log" 2>"$tmp/lintian.err" || lintian_rc=$?
  unexplained=$(grep -E '^[EW]: ' "$tmp/lintian.log" |
    grep -vE "^W: [^ ]+ ($(IFS='|'; echo "${allowed_warnings[*]}"))( |$)" || true)
  if [ $lintian_rc -gt 1 ]; then  # 1: tags at the failing level, 2 and more: lintian failed
    fail "lintian did not run:"; cat "$tmp/lintian.err" >&2
  elif [ -n "$unexplained" ]; then
    fail "lintian:"; echo "$unexplained" >&2
  else
    ok "lintian: no errors, $(grep -c '^W: ' "$tmp/lintian.log" || true) explained warning(s)"
  fi
  expect_eq "$(dpkg-parsechangelog -l cmake/debian/changelog -S Version)" "$version" \
    "the changelog's last version"
  expect_eq "$(dpkg-deb --field "$deb" Recommends)" \
    "ffmpeg, python3-distributed, python3-aiohttp, python3-av" "package recommends"
  depends_on python3:any || fail "package does not depend on python3"
  if apt-get install -s "$deb" >"$tmp/apt.log" 2>&1; then
    ok "apt-get could install $(basename "$deb")"
  else
    fail "apt-get install -s:"; cat "$tmp/apt.log" >&2
  fi
else
  fail "cpack made no .deb"
fi

[ $failures -eq 0 ] || { echo "check-install: $failures failure(s)" >&2; exit 1; }
echo "check-install: all checks passed"
