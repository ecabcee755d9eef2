#!/bin/sh
# Builds the Debian package with Debian's compiler and linker flags, checks
# it with lintian and, when run as root on a machine without Stirgram
# installed, installs it, makes a map with the installed programs and
# removes it again. Usage: scripts/package.sh
# The package is left at build-package/stirgram_<version>_<arch>.deb.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"

command -v dpkg-buildflags >/dev/null ||
    { echo "package: dpkg-buildflags (dpkg-dev) is missing; scripts/test.sh installs it" >&2; exit 1; }
# Debian's hardening flags, as a package build from a source package gets them.
DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_BUILD_MAINT_OPTIONS
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
"$root/scripts/setup.sh" test "$build" -DCMAKE_BUILD_TYPE=None -DSTIRGRAM_WERROR=ON -DSTIRGRAM_BUILD_TESTS=OFF

echo "== package"
rm -f "$build"/stirgram_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/stirgram_*.deb)
echo "$deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Depends\|Section\|Priority\|Version\):/  &/p'

echo "== lintian"
# Info tags are shown but pass; every warning or error fails.
lintian --fail-on error,warning --display-info "$deb"

if [ "$(id -u)" -ne 0 ]; then
    echo "== install check skipped: dpkg -i needs root"
    exit 0
fi
if dpkg-query -W -f='${Status}' stirgram 2>/dev/null | grep -q "install ok installed"; then
    echo "== install check skipped: a stirgram package is installed already and stays as it is"
    exit 0
fi

echo "== install check"
work=$(mktemp -d)
cleanup() {
    dpkg -r stirgram >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
dpkg -i "$deb"

version=$(dpkg-deb --field "$deb" Version)
reported=$(/usr/bin/stirgram-batch --version)
[ "$reported" = "stirgram-batch $version" ] || { echo "installed stirgram-batch says '$reported'" >&2; exit 1; }
"$build/tools/stirgram-demo-video" "$work/clip.mkv" --frames 50 --size 160x90
/usr/bin/stirgram-batch --quiet --output "$work/maps" "$work/clip.mkv"
file --brief "$work/maps/clip.jpg" | grep -q "^JPEG image" || { echo "no map from the installed program" >&2; exit 1; }
man -w stirgram-batch | grep -q "^/usr/share/man/man1/stirgram-batch.1.gz$"
man -w stirgram | grep -q "^/usr/share/man/man1/stirgram.1.gz$"
completions=$(pkg-config --variable=completionsdir bash-completion)
# bash-completion loads it by the command's name on the first Tab (the
# loader returns 124, "try again", when it has found it).
bash -c '. /usr/share/bash-completion/bash_completion && _completion_loader stirgram-batch; complete -p stirgram-batch' |
    grep -q _stirgram_batch || { echo "bash-completion does not load the completion from $completions" >&2; exit 1; }
[ -x /usr/bin/stirgram ] || { echo "no /usr/bin/stirgram" >&2; exit 1; }

dpkg -r stirgram
for file in /usr/bin/stirgram /usr/bin/stirgram-batch "$completions/stirgram-batch"; do
    [ ! -e "$file" ] || { echo "$file is left after dpkg -r" >&2; exit 1; }
done
echo "== package installs, makes a map and is removed cleanly"
