#!/usr/bin/env bash
# The Debian packages the project needs, in named groups, and the one place
# that installs them. The Makefile's targets call this before they build, so
# `make run` and `make test` set up a fresh Debian machine by themselves.
#
#   bash tools/deps.sh GROUP...     check (and, as root, install) the groups
#   bash tools/deps.sh --list GROUP...   print the groups' packages
#
# A package that is missing is installed with `apt-get install -y` when this
# runs as root; otherwise the command that installs it is printed and the
# status is 1. The check is one dpkg-query call, so a machine that has
# everything pays next to nothing for it.
#
# To add a package, append it to the group that needs it; to add a group,
# add a `group_NAME` line (a group may name other groups with `@NAME`).
set -euo pipefail

# Building the program and the demo (`make run`, `make install`).
group_run="cmake g++ make pkg-config libsndfile1-dev libsoxr-dev libvorbis-dev libogg-dev libebur128-dev"
# The test suite: GoogleTest, libmpg123 (the independent decoder the tests
# read every stream with), ffmpeg and ffprobe (the second reader of the seek
# and tag tests), mutagen and mp3val (the tag tests' reader of the tags and
# checker of the tagged streams), python3 (the check of the generated sources),
# mp3check and eyeD3's library (the length test's checker and third reader),
# strace (the input and output fault tests inject failing system calls and
# signals with it; they skip without it).
group_test="@run libgtest-dev libmpg123-dev ffmpeg python3-mutagen mp3val python3 mp3check python3-eyed3 strace"
# The suite built by clang, and libFuzzer with the sanitizers.
group_clang="@test clang libclang-rt-14-dev"
# `make format` and `make format-check` (clang-format 14).
group_format="clang-format"
# The GStreamer element vantrelenc and its tests: the development files it
# builds against (it is built when they are found), gst-launch-1.0 and
# gst-inspect-1.0, and the elements the tests' pipelines use (audiotestsrc,
# audioconvert, taginject, wavenc, flacenc, flacparse, flacdec).
group_gst="libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good"
# The Python package in python/ and its tests (`make test-python`): pip and
# the build tools of the system's Python 3 (pybind11, setuptools), NumPy,
# pytest, Dask's distributed scheduler for the batch, and mypy for the check
# of the type hints.
group_python="@test python3 python3-pip python3-pybind11 python3-setuptools python3-numpy python3-pytest python3-distributed python3-mypy"
# Everything .ci/run does.
group_ci="@test @clang @format @gst @python"

usage() {
    echo "usage: $0 [--list] GROUP..." >&2
    echo "groups: $(set | sed -n 's/^group_\([a-z0-9_]*\)=.*/\1/p' | tr '\n' ' ')" >&2
    exit 2
}

# Prints the packages of a group, the groups it names expanded.
expand() {
    local var="group_$1" word
    if [ -z "${!var+set}" ]; then
        echo "$0: unknown group '$1'" >&2
        usage
    fi
    for word in ${!var}; do
        case $word in
            @*) expand "${word#@}" ;;
            *) echo "$word" ;;
        esac
    done
}

list=0
if [ "${1:-}" = "--list" ]; then
    list=1
    shift
fi
[ $# -gt 0 ] || usage
packages=$(for g in "$@"; do expand "$g"; done | sort -u)
if [ $list = 1 ]; then
    echo $packages
    exit 0
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "$0: no dpkg-query: not a Debian system; this needs the equivalents of:" $packages >&2
    exit 0
fi

# Installed packages print "ii "; unknown ones print nothing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $packages 2>/dev/null |
    awk '$2 == "ii" { print $1 }' || true)
missing=$(comm -23 <(echo "$packages" | tr ' ' '\n' | sort -u) <(echo "$installed" | sort -u) |
    tr '\n' ' ' | sed 's/ $//')
[ -n "$missing" ] || exit 0

if [ "$(id -u)" != 0 ]; then
    echo "Missing Debian packages: $missing" >&2
    if command -v sudo >/dev/null 2>&1; then
        echo "Install them with:" >&2
        echo "    sudo apt-get install -y $missing" >&2
    else
        echo "Install them as root with:" >&2
        echo "    apt-get install -y $missing" >&2
    fi
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
echo "Installing missing Debian packages: $missing" >&2
# The package lists are fetched only when there are none yet or when the
# install fails with the ones there are (stale lists name old versions).
if ! ls /var/lib/apt/lists/*_Packages >/dev/null 2>&1; then
    apt-get update
fi
if ! apt-get install -y $missing </dev/null; then
    apt-get update
    apt-get install -y $missing </dev/null
fi
