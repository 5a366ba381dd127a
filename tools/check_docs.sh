#!/bin/sh
# Checks the documents: every relative link in every Markdown file of the tree
# leads to a file that exists (and, with #anchor, to one of its headings), and
# the design note's Layout names every file in src/.
# usage: tools/check_docs.sh
set -eu
cd "$(dirname "$0")/.."
status=0
fail() { echo "check_docs: $*" >&2; status=1; }

# GitHub's anchor for each heading of a Markdown file, one a line.
anchors() {
    grep '^#' "$1" | sed 's/^#* *//' | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

for doc in $(git ls-files '*.md' 2>/dev/null || find . -name '*.md' -not -path './build*'); do
    dir=$(dirname "$doc")
    # Inline links: ](target), but not web or mail addresses.
    for target in $(grep -o '](\([^)]*\))' "$doc" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:' || true); do
        file=${target%%#*}
        anchor=""
        case "$target" in *'#'*) anchor=${target#*#} ;; esac
        [ -n "$file" ] && path="$dir/$file" || path="$doc"
        if [ ! -e "$path" ]; then
            fail "$doc: the link to $target leads nowhere"
        elif [ -n "$anchor" ] && ! anchors "$path" | grep -qx "$anchor"; then
            fail "$doc: $path has no heading for #$anchor"
        fi
    done
done

for file in src/*; do
    grep -q "\`$file\`" docs/design.md || fail "docs/design.md: the Layout does not name $file"
done

[ "$status" -eq 0 ] && echo "documents: every relative link resolves; the Layout names every file in src/"
exit "$status"
