#!/usr/bin/env bash
# Checks the C++ sources against .clang-tidy with clang-tidy-14, over the compile database
# of a configured build; rewrites nothing. Usage: tools/check-tidy.sh BUILD_DIR
# (a build directory that cmake has configured; every build here writes the database).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: tools/check-tidy.sh BUILD_DIR}
database="$build/compile_commands.json"
[ -f "$database" ] || { echo "tidy: $database missing: configure $build first" >&2; exit 1; }
# A unity build's database names its groups, not the sources in them.
if grep -q '/Unity/unity_' "$database"; then
    echo "tidy: $build is a unity build (LINKVANE_UNITY_BUILD): configure a folder without it" >&2
    exit 1
fi

# The sources of the libraries below the window and of the command-line programs that the
# build compiles. Left out: what the build generates, GoogleTest, the files of other
# platforms, and, to keep the check within a few minutes on two cores, the tests and
# benchmarks (their faults show when they run, under the sanitizers too) and the window
# (ui/, whose Qt headers alone would add a third).
mapfile -t files < <(python3 - "$database" "$build" <<'PY'
import json, os, sys
root, build = os.path.realpath("."), os.path.realpath(sys.argv[2])
compiled = sorted({os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(sys.argv[1]))})
for path in compiled:
    relative = os.path.relpath(path, root)
    if path.startswith(root + os.sep) and not path.startswith(build + os.sep) and relative.split(os.sep)[0] not in ("tests", "bench", "ui"):
        print(relative)
PY
)
[ ${#files[@]} -gt 0 ] || { echo "tidy: no source of the repository in $database" >&2; exit 1; }

# Each file on its own clang-tidy, as many at once as there are cores; --quiet leaves only
# the findings, which .clang-tidy makes errors.
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy-14 -p "$build" --quiet 2> >(grep -v ' warnings\? generated\.$' >&2)
echo "tidy: ${#files[@]} files as .clang-tidy says"
