#!/usr/bin/env bash
# The deps scripts against a scripted package system: dpkg-query, apt-get and id on the
# PATH are stand-ins that read and record in a scratch folder, so every case runs as
# root or not, with any packages installed, and nothing is installed for real.
#   bash scripts/deps_test.sh
set -uo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0 passes=0

mkdir -p "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
# dpkg-query -W -f='${Status}' PACKAGE
p=${!#}
echo "$p" >>"$FAKE/asked"
if grep -qx -- "$p" "$FAKE/installed"; then echo "install ok installed"; else
  echo "dpkg-query: no packages found matching $p" >&2; exit 1; fi
FAKE
cat >"$scratch/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FAKE/apt"
words=()
for w in "$@"; do case $w in -o) skip=1 ;; -*) ;; *) [ -n "${skip:-}" ] && skip= || words+=("$w") ;; esac; done
case ${words[0]} in
  install) [ -n "${FAKE_BROKEN:-}" ] || printf '%s\n' "${words[@]:1}" >>"$FAKE/installed" ;;
  source) touch libsoxr_0.1.3.orig.tar.xz libsoxr_0.1.3-1.dsc ;;
esac
FAKE
cat >"$scratch/bin/id" <<'FAKE'
#!/usr/bin/env bash
echo "$FAKE_UID"
FAKE
chmod +x "$scratch/bin/"*

# run NAME UID INSTALLED SCRIPT ARGS...: a fresh package system with INSTALLED (blank-
# separated) installed, then the script; leaves status, stdout, stderr, the packages
# apt-get installed and the apt-get calls in $status, $out, $err, $got and $apt.
run() {
  local uid=$1 installed=$2
  shift 2
  export FAKE="$scratch/case" FAKE_UID=$uid
  rm -rf "$FAKE"
  mkdir -p "$FAKE"
  printf '%s\n' $installed >"$FAKE/installed"
  : >"$FAKE/apt"
  : >"$FAKE/asked"
  out=$(PATH="$scratch/bin:$PATH" bash "$@" 2>"$FAKE/err")
  status=$?
  err=$(cat "$FAKE/err")
  got=$(sed -n 's/^install -y -qq //p' "$FAKE/apt" | tr ' ' '\n' | sort | tr '\n' ' ')
  apt=$(cut -d' ' -f1-3 "$FAKE/apt" | tr '\n' ';')
}

check() {  # check NAME CONDITION-STATUS
  if [ "$2" -eq 0 ]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAIL: $1" >&2
    echo "  status $status; stdout: $out; stderr: $err; apt-get: $apt; installed: $got" >&2
  fi
}

has_all() {  # has_all "LIST" WORD...: every WORD is a word of LIST
  local w
  for w in "${@:2}"; do [[ " $1 " == *" $w "* ]] || return 1; done
}

# asked SCRIPT ARGS...: the packages the script asks about where none is installed.
asked() {
  run 0 "" "$@"
  sort -u "$FAKE/asked" | tr '\n' ' '
}

# libsoxr's source, which the build builds in, is in the cache already (as after the
# first run); the cases at the end fetch it.
export TAPESCAN_CACHE="$scratch/cache"
mkdir -p "$TAPESCAN_CACHE/src"
touch "$TAPESCAN_CACHE/src/libsoxr_0.1.3.orig.tar.xz"

# Every package of a purpose is asked about and installed, the ones on a list's later
# lines too (GoogleTest, GoogleMock and Benchmark, without which configure stops): at
# least these, which the build and the tests cannot do without.
everything_build="cmake ninja-build g++ make pkg-config libsdl2-dev libsndfile1-dev libogg-dev libasound2-dev libgtest-dev libgmock-dev libbenchmark-dev"
everything_tests="clang libclang-rt-dev pulseaudio pulseaudio-utils sox espeak-ng python3 parallel"
while IFS='|' read -r name words must; do
  run 0 "" "$scripts/deps.sh" $words
  asked=$(sort -u "$FAKE/asked" | tr '\n' ' ')
  has_all "$got" $must && [ "$asked" = "$got" ] && [ $status -eq 0 ] \
    && [ "$apt" = "update -qq;install -y -qq;" ]
  check "$name: every package asked about and installed in one apt-get run" $?
done <<CASES
build alone|build|$everything_build
the default: build and tests|  |$everything_build $everything_tests
tests and bench|tests bench|$everything_tests hyperfine ffmpeg
CASES

# What the default asks about, installed but for one of a list's last line: that one
# alone is installed.
default=$(asked "$scripts/deps.sh")
build=$(asked "$scripts/deps.sh" build)
run 0 "${default/libbenchmark-dev/}" "$scripts/deps.sh"
[ $status -eq 0 ] && [ "$got" = "libbenchmark-dev " ]
check "the one missing package of a list's last line is installed" $?

# Everything there: nothing said, nothing run.
run 0 "$default" "$scripts/deps.sh"
[ $status -eq 0 ] && [ -z "$out$err$apt" ]
check "with everything installed nothing is said or run" $?

# Not root: the line to run, status 1, no apt-get.
run 1000 "${build/libgmock-dev/}" "$scripts/deps.sh" build
[ $status -eq 1 ] && [ -z "$apt" ] && [[ "$err" == *"sudo apt-get install libgmock-dev"* ]]
check "not root: the sudo line for what is missing, status 1" $?

# apt-get ends well and the package is still not installed: a failure.
FAKE_BROKEN=1 run 0 "${build/libgtest-dev/}" "$scripts/deps.sh" build
[ $status -eq 1 ] && [[ "$err" == *"still not installed: libgtest-dev"* ]]
check "a package apt-get left uninstalled fails the run" $?

run 0 "" "$scripts/deps.sh" build tset
[ $status -eq 2 ] && [ -z "$apt" ] && [[ "$err" == *"no such purpose: tset"* ]]
check "an unknown purpose is refused before anything is installed" $?

# libsoxr's source: fetched into the cache once for the build, and not for the other
# purposes.
rm -rf "$TAPESCAN_CACHE"
run 0 "$default hyperfine ffmpeg" "$scripts/deps.sh" tests bench
[ $status -eq 0 ] && [ -z "$apt" ] && [ ! -e "$TAPESCAN_CACHE/src" ]
check "the source is not fetched for the tests and benchmarks" $?
run 0 "$default" "$scripts/deps.sh"
[ $status -eq 0 ] && [ -f "$TAPESCAN_CACHE/src/libsoxr_0.1.3.orig.tar.xz" ] && [[ "$apt" == *source* ]]
check "build: the source is fetched into the cache" $?
run 0 "$default" "$scripts/deps.sh" build
[ $status -eq 0 ] && [ -z "$out$err$apt" ]
check "build: the source in the cache is not fetched again" $?

# The web build's libsoxr source: fetched into the cache once; a build folder removed
# (make clean) gets its copy again without apt-get.
cd "$scratch"
web_packages=$(asked "$scripts/deps-web.sh" "$scratch/build-web")
rm -rf "$TAPESCAN_CACHE" "$scratch/build-web"
run 0 "$web_packages" "$scripts/deps-web.sh" "$scratch/build-web"
[ $status -eq 0 ] && [ -f "$scratch/build-web/deps/src/libsoxr_0.1.3.orig.tar.xz" ] \
  && [ -f "$TAPESCAN_CACHE/src/libsoxr_0.1.3.orig.tar.xz" ] && [[ "$apt" == *source* ]]
check "web: the source is fetched into the cache and copied to the build folder" $?
rm -rf "$scratch/build-web"
run 0 "$web_packages" "$scripts/deps-web.sh" "$scratch/build-web"
[ $status -eq 0 ] && [ -z "$apt" ] && [ -f "$scratch/build-web/deps/src/libsoxr_0.1.3.orig.tar.xz" ]
check "web: after the build folder is removed the source comes from the cache" $?
run 0 "${web_packages/chromium-driver/}" "$scripts/deps-web.sh" "$scratch/build-web"
[ $status -eq 0 ] && [ "$got" = "chromium-driver " ]
check "web: a missing package is installed" $?

echo "deps_test: $passes passed, $failures failed"
[ $failures -eq 0 ]
