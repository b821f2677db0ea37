#!/bin/bash
# Checks the documents against the tree and the binary:
#  - every relative link of README.md and doc/*.md leads to a file or
#    folder that exists, and every #anchor (alone or behind FILE.md) to a
#    heading of that file, by GitHub's rules (lower case, blanks to '-',
#    other punctuation than '-' and '_' left out, -1, -2, ... for repeats);
#  - every example command of README's ```sh blocks that begins with
#    "veltron" (or "build/release/veltron") runs with the real binary in a
#    scratch folder of examples/ copies, with standard input from
#    /dev/null, and ends neither with exit code 2 (a bad option, or a file
#    argument that matches nothing) nor with a "veltron: " complaint about
#    its options or files. A pipe into jq runs whole when jq is installed;
#    without jq only the part before the pipe runs.
# Usage: tools/check_docs.sh BINARY [source root]
set -uo pipefail
binary=$(realpath "${1:?usage: tools/check_docs.sh BINARY [source root]}")
root=$(realpath "${2:-$(dirname "$0")/..}")
[ -x "$binary" ] || { echo "check_docs: $binary is not an executable" >&2; exit 1; }
cd "$root" || exit 1

status=0
fail() {
  echo "check_docs: $*" >&2
  status=1
}

# Lines of a Markdown file outside its fenced code blocks.
prose() {
  awk '/^ *```/ { fenced = !fenced; next } !fenced' "$1"
}

# The anchors of a Markdown file's headings, one a line.
anchors() {
  prose "$1" | sed -n -E 's/^#{1,6} +//p' | while IFS= read -r heading; do
    slug=${heading,,}
    slug=$(LC_ALL=C.UTF-8 sed -E 's/[^[:alnum:] _-]//g; s/ /-/g' <<<"$slug")
    echo "$slug"
  done | awk '{ n = seen[$0]++; print (n ? $0 "-" n : $0) }'
}

# --- links ---------------------------------------------------------------

declare -A anchors_of
links=0
for file in README.md doc/*.md; do
  # Inline code may hold brackets and parentheses that are no link.
  while IFS= read -r target; do
    case $target in
      http://* | https://* | mailto:*) continue ;;
    esac
    links=$((links + 1))
    path=${target%%#*}
    anchor=
    [[ $target == *"#"* ]] && anchor=${target#*#}
    if [ -z "$path" ]; then
      dest=$file
    else
      dest=$(dirname "$file")/$path
    fi
    if [ ! -e "$dest" ]; then
      fail "$file: the link ($target) leads to $dest, which does not exist"
      continue
    fi
    [ -n "$anchor" ] || continue
    if [[ $dest != *.md ]]; then
      fail "$file: the link ($target) has an anchor, but $dest is no Markdown file"
      continue
    fi
    key=$(realpath "$dest")
    [[ -v anchors_of[$key] ]] || anchors_of[$key]=" $(anchors "$dest" | tr '\n' ' ')"
    [[ ${anchors_of[$key]} == *" $anchor "* ]] ||
      fail "$file: the link ($target) names #$anchor, which is no heading of $dest"
  done < <(prose "$file" | sed -E 's/`[^`]*`//g' | grep -o -E '\]\([^) ]+\)' | sed -E 's/^\]\((.*)\)$/\1/')
done
echo "check_docs: $links relative links checked"

# --- README's example commands ---------------------------------------------

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
work=$scratch/work
mkdir -p "$work/games/more" "$work/downloads"
cp examples/*.EXE "$work/"
cp examples/BP7DELAY.EXE "$work/GAME.EXE"
cp examples/*.EXE "$work/games/"
cp examples/BP7*.EXE examples/PKLITE.EXE examples/LZEXE.EXE "$work/games/more/"
# cmake, there wherever the project builds, writes ZIP archives too.
(cd examples && cmake -E tar cf "$work/downloads/GAMES.ZIP" --format=zip -- *.EXE)

have_jq=1
command -v jq > /dev/null || have_jq=0
commands=0
while IFS= read -r line; do
  command=${line#build/release/}
  [ $have_jq = 1 ] || command=${command%%|*}
  commands=$((commands + 1))
  rm -f "$scratch/status" "$scratch/stderr"
  # veltron is the binary under test; its exit code and standard error are
  # kept apart from those of a command it pipes into.
  (
    cd "$work" || exit 1
    veltron() {
      "$binary" "$@" 2>> "$scratch/stderr"
      echo $? > "$scratch/status"
    }
    eval "$command"
  ) < /dev/null > "$scratch/stdout" 2> "$scratch/other"
  code=$(cat "$scratch/status" 2> /dev/null || echo "none")
  complaint=$(grep -E "^veltron: (unknown option|invalid number|.* needs a number|'.*': no file matches|'.*': not a regular file|.*' sets nothing|cannot read folder)|^Try 'veltron --help'" \
    "$scratch/stderr" 2> /dev/null)
  if [ "$code" = none ]; then
    fail "README's command did not run veltron: $line"
    cat "$scratch/other" >&2
  elif [ "$code" = 2 ] || [ -n "$complaint" ]; then
    fail "README's command ended with exit code $code: $line"
    cat "$scratch/stderr" >&2
  fi
done < <(awk '/^```sh *$/ { sh = 1; next } /^```/ { sh = 0; next } sh' README.md |
  sed -E 's/^ +//' | grep -E '^(build/release/)?veltron( |$)')
echo "check_docs: $commands of README's commands run (jq $([ $have_jq = 1 ] && echo used || echo not installed))"
[ "$commands" -gt 0 ] || fail "README has no example command in a sh block"

[ $status = 0 ] && echo "check_docs: every link and command works"
exit $status
