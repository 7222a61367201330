#!/bin/sh
# Packs PNG pictures into one Windows icon file (.ico), each picture kept
# as PNG (Windows Vista and later read such icons), for the resource
# compiler.  Every PNG is square, SIZE pixels.
#
# Usage: make_ico.sh OUTPUT.ico SIZE=FILE.png...
set -eu
if [ "$#" -lt 2 ]; then
  echo "usage: $0 OUTPUT.ico SIZE=FILE.png..." >&2
  exit 2
fi
output=$1
shift

# Little-endian bytes of a number, as printf escapes.
le16() { printf '\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { printf '%s%s' "$(le16 $(($1 & 65535)))" "$(le16 $(($1 >> 16 & 65535)))"; }
byte() { printf '\\%03o' $(($1 & 255)); }

count=$#
tmp=$output.tmp
# The directory: reserved, type 1 (icon), the number of pictures.
# shellcheck disable=SC2059
printf "$(le16 0)$(le16 1)$(le16 "$count")" > "$tmp"
offset=$((6 + 16 * count))
for picture in "$@"; do
  size=${picture%%=*}
  file=${picture#*=}
  bytes=$(wc -c < "$file")
  # 256 is written as 0.
  # shellcheck disable=SC2059
  printf "$(byte "$size")$(byte "$size")$(byte 0)$(byte 0)$(le16 1)$(le16 32)$(le32 "$bytes")$(le32 "$offset")" >> "$tmp"
  offset=$((offset + bytes))
done
for picture in "$@"; do
  cat "${picture#*=}" >> "$tmp"
done
mv "$tmp" "$output"
