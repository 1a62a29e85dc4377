#!/usr/bin/env bash
# Checks that every C++ file is laid out as .clang-format says; rewrites nothing. To lay
# out a file: clang-format-14 -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find common relay http service ui tests bench tools fuzz -name '*.cpp' -o -name '*.h')
fi
clang-format-14 --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as .clang-format says"
