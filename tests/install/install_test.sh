#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it the way a user would:
# the installed program answers --help and --version, the example programs
# (C: encode_buffer and push; C++: push.cpp) build with
# `pkg-config --cflags --libs vantrel` against the shared library and with
# `pkg-config --cflags --libs vantrel-static` against the archive (and need no
# libvantrel.so to run), what they encode decodes cleanly, and the push
# examples give the bytes of encode_buffer.
#
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR LIBDIR DECODE_CHECK [CFLAGS...]
#
# LIBDIR is the library directory relative to the prefix; DECODE_CHECK is the
# libmpg123-based checker; CFLAGS are extra flags for the C compiler (the
# sanitizer flags in a sanitized build).
set -euo pipefail

if [ $# -lt 5 ]; then
    echo "usage: $0 CMAKE BUILD_DIR SOURCE_DIR LIBDIR DECODE_CHECK [CFLAGS...]" >&2
    exit 2
fi
cmake_cmd=$1
build=$2
source=$3
libdir=$4
checker=$5
shift 5
extra_cflags=("$@")
cc=${CC:-cc}

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
    echo "install_test: $*" >&2
    exit 1
}

# Runs a command; fails when it exits non-zero or writes anything to stderr.
quiet_run() {
    local err=$work/stderr.txt
    if ! "$@" 2>"$err"; then
        cat "$err" >&2
        fail "failed: $*"
    fi
    if [ -s "$err" ]; then
        cat "$err" >&2
        fail "wrote to standard error: $*"
    fi
}

"$cmake_cmd" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

# The installed layout.
for f in bin/vantrel include/vantrel/encoder.h include/vantrel/encoder.hpp "$libdir/libvantrel.a" \
         "$libdir/cmake/vantrel/vantrelConfig.cmake" "$libdir/cmake/vantrel/vantrelConfigVersion.cmake" \
         "$libdir/libvantrel.so" "$libdir/libvantrel.so.0" "$libdir/libvantrel.so.0.1.0" \
         "$libdir/pkgconfig/vantrel.pc" "$libdir/pkgconfig/vantrel-static.pc" share/man/man1/vantrel.1; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ -L "$prefix/$libdir/libvantrel.so" ] || fail "libvantrel.so is not a link to the versioned file"
if command -v readelf >/dev/null; then
    readelf -d "$prefix/$libdir/libvantrel.so.0.1.0" | grep -q 'SONAME.*\[libvantrel\.so\.0\]' ||
        fail "libvantrel.so.0.1.0 does not carry the soname libvantrel.so.0"
fi

# The installed program.
help=$("$prefix/bin/vantrel" --help) || fail "vantrel --help exited with status $?"
grep -q 'inputPCM' <<<"$help" || fail "vantrel --help printed no usage on standard output"
version=$("$prefix/bin/vantrel" --version) || fail "vantrel --version exited with status $?"
grep -qx 'Vantrel 0\.1\.0' <<<"$version" || fail "vantrel --version printed '$version'"

# pkg-config sees the prefix the files went to.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion vantrel)" = "0.1.0" ] || fail "pkg-config reports the wrong version"
[ "$(pkg-config --variable=prefix vantrel)" = "$prefix" ] || fail "vantrel.pc names the wrong prefix"
[ "$(pkg-config --modversion vantrel-static)" = "0.1.0" ] || fail "vantrel-static.pc reports the wrong version"
read -r -a cflags <<<"$(pkg-config --cflags vantrel)"
read -r -a libs <<<"$(pkg-config --libs vantrel)"
# README's static recipe, as it stands.
read -r -a static_cflags <<<"$(pkg-config --cflags vantrel-static)"
read -r -a static_libs <<<"$(pkg-config --libs vantrel-static)"

example=$source/examples/encode_buffer.c
push_c=$source/examples/push.c
push_cpp=$source/examples/push.cpp
cc_flags=(-std=c99 -Wall -Wextra -Werror "${extra_cflags[@]}")
cxx=${CXX:-c++}
cxx_flags=(-std=c++20 -Wall -Wextra -Werror "${extra_cflags[@]}")

# Shared library, exactly as README tells users to build (-lm is the
# example's own need: it computes its chord with sin).
quiet_run "$cc" "${cc_flags[@]}" "$example" -o "$work/encode_shared" "${cflags[@]}" "${libs[@]}" -lm
if command -v readelf >/dev/null; then
    readelf -d "$work/encode_shared" | grep -q 'NEEDED.*\[libvantrel\.so\.0\]' ||
        fail "the example is not linked against libvantrel.so.0"
fi
# The archive, through vantrel-static.pc.
quiet_run "$cc" "${cc_flags[@]}" "$example" -o "$work/encode_static" "${static_cflags[@]}" "${static_libs[@]}" -lm
quiet_run "$cc" "${cc_flags[@]}" "$push_c" -o "$work/push_shared" "${cflags[@]}" "${libs[@]}" -lm
quiet_run "$cc" "${cc_flags[@]}" "$push_c" -o "$work/push_static" "${static_cflags[@]}" "${static_libs[@]}" -lm
quiet_run "$cxx" "${cxx_flags[@]}" "$push_cpp" -o "$work/push_cpp_shared" "${cflags[@]}" "${libs[@]}"
quiet_run "$cxx" "${cxx_flags[@]}" "$push_cpp" -o "$work/push_cpp_static" "${static_cflags[@]}" "${static_libs[@]}"
# A statically linked program needs no libvantrel.so: none among its needed
# libraries, and none that the loader would find for it.
for prog in encode_static push_static push_cpp_static; do
    if command -v readelf >/dev/null &&
        readelf -d "$work/$prog" | grep -q 'NEEDED.*libvantrel'; then
        fail "$prog, linked through vantrel-static.pc, needs libvantrel.so"
    fi
    if command -v ldd >/dev/null &&
        LD_LIBRARY_PATH=$prefix/$libdir ldd "$work/$prog" | grep -q 'libvantrel'; then
        fail "$prog, linked through vantrel-static.pc, loads libvantrel.so"
    fi
done

for kind in shared static; do
    out=$work/$kind.mp3
    LD_LIBRARY_PATH=$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
        quiet_run "$work/encode_$kind" "$out"
    quiet_run "$checker" "$out" 3
    # A second, independent decoder where one is installed (not required).
    if command -v ffmpeg >/dev/null; then
        quiet_run ffmpeg -nostdin -hide_banner -v warning -i "$out" -f null -
    fi
done
cmp -s "$work/shared.mp3" "$work/static.mp3" || fail "shared and static builds encode differently"

# The push examples, C and C++: the same chord in pieces gives the same file.
for prog in push push_cpp; do
    for kind in shared static; do
        out=$work/${prog}_$kind.mp3
        LD_LIBRARY_PATH=$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
            quiet_run "$work/${prog}_$kind" "$out"
        quiet_run "$checker" "$out" 3
        cmp -s "$out" "$work/static.mp3" || fail "$prog ($kind) encodes differently from encode_buffer"
    done
done

# The CMake package: a C consumer found with find_package, both libraries.
for kind in shared static; do
    use_static=OFF
    [ "$kind" = static ] && use_static=ON
    quiet_run "$cmake_cmd" -S "$source/tests/install/consumer" -B "$work/consumer_$kind" \
        -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE="$example" -DPUSH_C="$push_c" -DPUSH_CPP="$push_cpp" \
        -Dvantrel_USE_STATIC_LIBS=$use_static \
        -DCMAKE_C_FLAGS="${cc_flags[*]}" -DCMAKE_CXX_FLAGS="${cxx_flags[*]}" \
        -DCMAKE_EXE_LINKER_FLAGS="${extra_cflags[*]}" \
        -Wno-dev --log-level=ERROR
    "$cmake_cmd" --build "$work/consumer_$kind" >"$work/consumer_$kind.log" 2>&1 ||
        { cat "$work/consumer_$kind.log" >&2; fail "the find_package consumer ($kind) does not build"; }
    if command -v readelf >/dev/null; then
        if [ "$kind" = shared ]; then
            readelf -d "$work/consumer_$kind/encode_buffer" | grep -q 'NEEDED.*\[libvantrel\.so\.0\]' ||
                fail "the find_package consumer is not linked against libvantrel.so.0"
        elif readelf -d "$work/consumer_$kind/encode_buffer" | grep -q 'NEEDED.*libvantrel'; then
            fail "the static find_package consumer needs libvantrel.so"
        fi
    fi
    LD_LIBRARY_PATH=$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
        quiet_run "$work/consumer_$kind/encode_buffer" "$work/consumer_$kind.mp3"
    cmp -s "$work/consumer_$kind.mp3" "$work/static.mp3" ||
        fail "the find_package consumer ($kind) encodes differently"
    for prog in push push_cpp; do
        LD_LIBRARY_PATH=$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
            quiet_run "$work/consumer_$kind/$prog" "$work/consumer_${kind}_$prog.mp3"
        cmp -s "$work/consumer_${kind}_$prog.mp3" "$work/static.mp3" ||
            fail "the find_package $prog ($kind) encodes differently"
    done
done

# The example reports a failure: an output it cannot create.
if "$work/encode_static" "$work/no/such/dir/out.mp3" 2>"$work/stderr.txt"; then
    fail "the example succeeded writing into a missing directory"
fi
[ -s "$work/stderr.txt" ] || fail "the example failed without a message"
for prog in push push_cpp; do
    if "$work/${prog}_static" "$work/no/such/dir/out.mp3" 2>"$work/stderr.txt"; then
        fail "$prog succeeded writing into a missing directory"
    fi
    [ -s "$work/stderr.txt" ] || fail "$prog failed without a message"
done

# The manual page renders where man is available (not required).
if command -v man >/dev/null && command -v groff >/dev/null; then
    man -l "$prefix/share/man/man1/vantrel.1" 2>"$work/man.err" | grep -q 'inputPCM' ||
        { cat "$work/man.err" >&2; fail "the manual page does not render"; }
fi

echo "install_test: ok"
