#!/bin/sh
# Copies the sources as they stand into DEST: what is committed and any change
# not yet committed, as git lists them; no build folders, no .git.
# usage: tools/copy_sources.sh DEST
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf -) | tar -xf - -C "$1"
