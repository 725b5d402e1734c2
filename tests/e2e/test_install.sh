#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives both programs, which run and
# print the project's version, and both manual pages.
. "$(dirname "$0")/lib.sh"

P=$T/prefix
if ! cmake --install "$QUELL_BIN_DIR" --prefix "$P" >"$T/install.log" 2>&1; then
  fail "cmake --install: $(tail -c 300 "$T/install.log")"
  finish
  exit 1
fi
version=$(sed -n 's/^project(quell VERSION \([0-9.]*\).*/\1/p' "$QUELL_SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
for prog in quellpack quellunpack; do
  if [ -x "$P/bin/$prog" ]; then
    banner=$("$P/bin/$prog" 2>&1 | sed -n 2p) || true
    case $banner in
      "$prog V$version"*) pass "$prog installed: $banner" ;;
      *) fail "$prog banner '$banner' lacks V$version" ;;
    esac
  else
    fail "$prog not installed in $P/bin"
  fi
  page=$P/share/man/man1/$prog.1
  if [ -s "$page" ] && cmp -s "$page" "$QUELL_SOURCE_DIR/docs/$prog.1"; then
    pass "$prog.1 installed"
  else
    fail "$prog.1 missing or different in $P/share/man/man1"
  fi
done
finish
