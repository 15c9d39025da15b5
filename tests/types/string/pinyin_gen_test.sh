#!/bin/sh
# Regenerates the pinyin dictionaries into a temporary directory and
# compares them with the checked-in file.
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$src"
"${LM_PYTHON3:-python3}" tools/gen_pinyin.py "$tmp" >/dev/null
cmp "$tmp/gen_pinyin.cpp" types/string/gen_pinyin.cpp
