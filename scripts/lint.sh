#!/usr/bin/env bash
# Checks, without changing anything, that the C++ sources are formatted by clang-format
# (.clang-format) and the Python sources by ruff, and that ruff's lint finds nothing
# (pyproject.toml, [tool.ruff]); exits 1 on any finding.
#   scripts/lint.sh --fix   formats both languages and applies ruff's safe fixes (import order,
#                           newer syntax), then checks again: what is still reported needs a hand.
# The tools come from the project's environment (.venv, made by scripts/setup.sh) at the
# versions requirements-dev.txt pins, since another version may format differently.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "$#:${1:-}" in
  0:) ;;
  1:--fix) fix=1 ;;
  *)
    echo "usage: scripts/lint.sh [--fix]" >&2
    exit 2
    ;;
esac

RUFF=.venv/bin/ruff
CLANG_FORMAT=.venv/bin/clang-format

# Exits unless TOOL is there at the version requirements-dev.txt pins for PACKAGE.
require_pinned() {
  local tool=$1 package=$2 pinned found
  pinned="$(sed -n "s/^$package==\([^[:space:]#]*\).*/\1/p" requirements-dev.txt)"
  if [ ! -x "$tool" ]; then
    echo "scripts/lint.sh: $tool not found; scripts/setup.sh installs it" >&2
    exit 2
  fi
  found="$("$tool" --version | grep -o '[0-9][0-9.]*' | head -n 1)"
  if [ -z "$pinned" ] || [ "$found" != "$pinned" ]; then
    echo "scripts/lint.sh: $tool is version $found, requirements-dev.txt pins" \
      "$package==${pinned:-(nothing)}; run scripts/setup.sh" >&2
    exit 2
  fi
}
require_pinned "$RUFF" ruff
require_pinned "$CLANG_FORMAT" clang-format

# The C++ sources: tracked and new files alike, less what .gitignore leaves out (build
# directories, .venv); without git, every C++ file outside those.
cxx_files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && cxx_files+=("$f")  # a tracked file deleted in the work tree is skipped
  done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc')
else
  while IFS= read -r -d '' f; do
    cxx_files+=("${f#./}")
  done < <(find . \( -path ./build -o -path ./.venv -o -path ./.git \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 | sort -z)
fi

if [ "$fix" -eq 1 ]; then
  # Lint fixes first: the formatter then lays out what they changed.
  "$RUFF" check --fix-only .
  "$RUFF" format .
  [ ${#cxx_files[@]} -eq 0 ] || "$CLANG_FORMAT" -i "${cxx_files[@]}"
fi

status=0
unformatted=0
for f in "${cxx_files[@]}"; do
  if ! "$CLANG_FORMAT" "$f" | diff -u --label "$f" --label "$f (clang-format)" "$f" -; then
    unformatted=$((unformatted + 1))
  fi
done
if [ "$unformatted" -gt 0 ]; then
  echo "scripts/lint.sh: clang-format would change $unformatted of ${#cxx_files[@]} C++ files" >&2
  status=1
fi
if ! "$RUFF" format --diff .; then
  echo "scripts/lint.sh: ruff format would change the Python files above" >&2
  status=1
fi
if ! "$RUFF" check --output-format concise .; then
  status=1
fi
if [ "$status" -ne 0 ] && [ "$fix" -eq 0 ]; then
  echo "scripts/lint.sh: scripts/lint.sh --fix formats both languages and applies ruff's safe" \
    "fixes; the rest needs a hand" >&2
fi
exit "$status"
