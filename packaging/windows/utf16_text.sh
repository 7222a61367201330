#!/bin/sh
# Writes a UTF-8 text file as UTF-16 (little-endian, with its byte order
# mark and CR LF line ends), the form the Task Scheduler's XML import reads.
#
# Usage: utf16_text.sh INPUT OUTPUT
set -eu
printf '\377\376' > "$2.tmp"
sed 's/$/\r/' "$1" | iconv -f UTF-8 -t UTF-16LE >> "$2.tmp"
mv "$2.tmp" "$2"
