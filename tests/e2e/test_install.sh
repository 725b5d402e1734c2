#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives the four programs, which run
# and print the project's version, and their manual pages.
. "$(dirname "$0")/lib.sh"
need man

P=$T/prefix
if ! cmake --install "$QUELL_BIN_DIR" --prefix "$P" >"$T/install.log" 2>&1; then
  fail "cmake --install: $(tail -c 300 "$T/install.log")"
  finish
  exit 1
fi
version=$(sed -n 's/^project(quell VERSION \([0-9.]*\).*/\1/p' "$QUELL_SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
for prog in quellpack quellunpack quellprobe quellpar; do
  if [ -x "$P/bin/$prog" ]; then
    banner=$("$P/bin/$prog" --version 2>&1) || true
    case $banner in
      "$prog V$version" | "$prog V$version "*) pass "$prog installed: $banner" ;;
      *) fail "$prog --version '$banner' is not $prog V$version" ;;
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
  # Rendered at 80 columns, the page needs no line it cannot set.
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || warnings="man failed: $warnings"
  [ -z "$warnings" ] && pass "$prog.1 renders without warnings" ||
    fail "$prog.1: $(head -c 300 <<<"$warnings")"
done
finish
