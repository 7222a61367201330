#!/bin/sh
# tvrn_control.exe end to end under wine64 against the Linux clock_sim, in
# the private namespace of the Windows test session: the demonstration
# fleet (four clocks confirm, one other password, one switched off, one
# left alone), run as a scheduler runs it (no console: output to a file,
# input from /dev/null, noexit=1 must not wait for a key), then once more
# while another program holds UDP port 5002.
#
# Usage: tvrn_control_wine_test.sh WINE_RUN PREFIX PROGRAM CLOCK_SIM SOURCE_DIR WORK_DIR
set -eu
wine_run=$1
prefix=$2
program=$3
clock_sim=$4
source_dir=$5
work=$6

if [ ! -x "$clock_sim" ]; then
  echo "needs the Linux clock_sim: cmake --build --preset default --target clock_sim" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

sim=
holder=
stop_all() {
  for child in $sim $holder; do
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  done
}
trap stop_all EXIT INT TERM

. "$source_dir/tests/support/clock_sim_start.sh"
start_clock_sim "$clock_sim" "$work" --fleet "$source_dir/examples/demo_fleet.ini" \
  --quiet --duration 120 || fail "clock_sim did not start"
sim=$clock_sim_pid

# The list and the log in a folder whose name no ANSI code page holds
# whole (Cyrillic and Greek), named as Windows names it (Wine's Z: drive is
# the root): the program must take its arguments from the wide command line.
folder="$work/часы Ω"
mkdir -p "$folder"
cp "$source_dir/examples/config.csv" "$folder/config.csv"
windows_folder="Z:$(printf '%s' "$folder" | tr / '\\')"
status=0
timeout 120 "$wine_run" "$prefix" "$program" \
  "config=$windows_folder\\config.csv" "log=$windows_folder\\result.log" noexit=1 \
  </dev/null >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status, expected 0 (124: it waited for a key)"

# The result block: each clock with its outcome, in list order.  Names
# outside ASCII show as the console's code page has them, so only their
# place is checked.
tr -d '\r' <"$work/out.txt" | grep -- ' -> ' >"$work/block.txt" || true
expected_block='00:1A:2B:3C:4D:01 - 192.168.10.21 - .* -> success;
00:1A:2B:3C:4D:02 - 192.168.10.22 - Canteen -> success;
00:1A:2B:3C:4D:03 - 192.168.10.23 - .* -> success;
00:1A:2B:3C:4D:04 - 192.168.10.24 - Library -> success;
00:1A:2B:3C:4D:05 - 192.168.10.25 - Workshop -> bad_password;
00:1A:2B:3C:4D:06 - 192.168.10.26 - Yard -> no_answer;
00:1A:2B:3C:4D:07 - 192.168.10.27 - Staff room -> ignore;'
[ "$(wc -l <"$work/block.txt")" -eq 7 ] || { cat "$work/out.txt" >&2; fail "result block has not 7 rows"; }
printf '%s\n' "$expected_block" | paste -d '\n' - "$work/block.txt" |
  while read -r pattern && read -r line; do
    printf '%s\n' "$line" | grep -qx -- "$pattern" || fail "result row '$line' is not '$pattern'"
  done
# Without a console nothing colours the text.
if grep -q "$(printf '\033')" "$work/out.txt"; then fail "escape bytes in redirected output"; fi
tr -d '\r' <"$work/out.txt" | grep -q '^Press Enter for exit' || fail "no closing prompt"

# The result log: the stored windows-1251 names, LF line ends (no CR added
# by the C runtime), one date for the run.
date_pattern='[0-3][0-9]\.[01][0-9]\.20[0-9][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'
first=$(head -c 19 "$folder/result.log")
printf '%s\n' "$first" | grep -qx "$date_pattern" || fail "log date '$first'"
printf '%s;SYNC_START;;;;\n' "$first" >"$work/expected.log"
printf '%s;OK;001A2B3C4D01;192.168.10.21;\325\356\353\353;\n' "$first" >>"$work/expected.log"
printf '%s;OK;001A2B3C4D02;192.168.10.22;Canteen;\n' "$first" >>"$work/expected.log"
printf '%s;OK;001A2B3C4D03;192.168.10.23;\321\357\356\360\362\347\340\353;\n' "$first" >>"$work/expected.log"
printf '%s;OK;001A2B3C4D04;192.168.10.24;Library;\n' "$first" >>"$work/expected.log"
printf '%s;BAD_PASSWORD;001A2B3C4D05;192.168.10.25;Workshop;\n' "$first" >>"$work/expected.log"
printf '%s;NO_ANSWER;001A2B3C4D06;192.168.10.26;Yard;\n' "$first" >>"$work/expected.log"
printf '%s;IGNORE;001A2B3C4D07;192.168.10.27;Staff room;\n' "$first" >>"$work/expected.log"
printf '%s;SYNC_DONE;;;;\n' "$first" >>"$work/expected.log"
[ -f "$folder/result.log" ] || fail "no result log in the folder named outside the ANSI code page"
cmp "$work/expected.log" "$folder/result.log" ||
  { od -c "$folder/result.log" >&2; fail "result log bytes differ"; }
echo "run against the fleet: exit 0, result block and log as expected"

# SMTP settings that ask for TLS, which the Windows build lacks: refused at
# start with a warning, the clocks are still set, no mail is tried, and the
# exit code 2 tells the scheduler that no mail could go.
printf 'server=127.0.0.1\nport=25\nfrom=clocks@example.org\nto=admin@example.org\ntls=starttls\n' >"$work/smtp.conf"
status=0
timeout 120 "$wine_run" "$prefix" "$program" \
  "config=$source_dir/examples/config.csv" "smtp=Z:$(printf '%s' "$work/smtp.conf" | tr / '\\')" \
  </dev/null >"$work/tls.txt" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "tls= run: exit code $status, expected 2"
tr -d '\r' <"$work/tls.txt" | grep -q '^warning: tls=starttls and tls=smtps need TLS' ||
  { cat "$work/tls.txt" >&2; fail "no refusal of tls="; }
tr -d '\r' <"$work/tls.txt" | grep -q '^No mail' || fail "tls= run tried a mail"
[ "$(tr -d '\r' <"$work/tls.txt" | grep -c -- '-> success;')" -eq 4 ] || fail "tls= run did not set the clocks"
echo "tls=starttls refused at start, clocks set, no mail"

# Port 5002 taken by another program: exit code 1 at once, no pause.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 5002))
open(sys.argv[1], "w").close()
time.sleep(120)' "$work/holding" &
holder=$!
tries=0
while [ ! -f "$work/holding" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] && kill -0 "$holder" 2>/dev/null || fail "could not take port 5002"
  sleep 0.1
done
status=0
timeout 60 "$wine_run" "$prefix" "$program" \
  "config=$source_dir/examples/config.csv" noexit=1 \
  </dev/null >"$work/taken.txt" 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat "$work/taken.txt" >&2; fail "port taken: exit code $status, expected 1"; }
echo "port 5002 taken: exit 1"
