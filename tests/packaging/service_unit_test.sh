#!/bin/sh
# The nightly service as systemd runs it, checked without systemd: installs
# the tvrn-control component into a temporary prefix, takes the installed
# unit's ExecStart= and runs it as a dynamic user would (an unprivileged
# uid, a credentials folder holding what LoadCredential= and SetCredential=
# put there, root-only sources in /etc/tvrn-control, the state folder)
# against clock_sim's demonstration fleet: once with the SMTP settings and
# once without them (the empty default stands in), and both times every
# clock the fleet can confirm must be set.  Then every shipped example must
# name the installed paths.  Where systemd is PID 1, the unit's own settings
# run the command under systemd-run too (in a private network); elsewhere
# that part says so and is skipped.  Run inside the private namespace
# (scripts/netns_run.sh) as root: clock_sim and the tool broadcast.
#
# Usage: service_unit_test.sh BUILD_DIR CMAKE CLOCK_SIM SOURCE_DIR
set -eu
build=$1
cmake=$2
clock_sim=$3
source_dir=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: running as another user needs root"; exit 77; }

work=$(mktemp -d)
chmod 755 "$work"
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
prefix=$work/prefix
dynamic_uid=61234  # within systemd's range for dynamic users

"$cmake" --install "$build" --prefix "$prefix" --component control \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install"; }
unit=$prefix/lib/systemd/system/tvrn-control.service
[ -f "$unit" ] || fail "no unit installed"

# Every shipped example names the installed program, never another prefix.
for example in "$unit" "$prefix/share/doc/tvrn-control/examples/tvrn-control.cron"; do
  [ -f "$example" ] || fail "$example not installed"
  grep -q "$prefix/bin/tvrn_control " "$example" || fail "$example does not name $prefix/bin/tvrn_control"
  if grep -n "/usr/local/" "$example"; then fail "$example names /usr/local"; fi
done

# The folders the unit names, moved into the work folder.
etc=$work/etc/tvrn-control
state=$work/state
mkdir -p "$etc" "$state"
chown "$dynamic_uid" "$state"
cp "$source_dir/examples/config.csv" "$etc/config.csv"
chmod 600 "$etc/config.csv"   # as the window saves it: root only
printf 'server=127.0.0.1\nport=1\nfrom=clocks@example.org\nto=admin@example.org\n' >"$etc/smtp.conf"
chmod 600 "$etc/smtp.conf"

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
case $exec_start in
  "$prefix/bin/tvrn_control "*) ;;
  *) fail "ExecStart= names another program: $exec_start" ;;
esac

# Fills the credentials folder $1 as systemd would from the unit's
# LoadCredential= (a file that is missing is left out) and SetCredential=
# (the default of an ID no file gave).
fill_credentials() {
  folder=$1
  mkdir -p "$folder"
  sed -n 's/^LoadCredential=//p' "$unit" | while IFS=: read -r id path; do
    path=$(printf '%s' "$path" | sed "s#^/etc/tvrn-control#$etc#")
    if [ -f "$path" ]; then cp "$path" "$folder/$id"; fi
  done
  sed -n 's/^SetCredential=//p' "$unit" | while IFS=: read -r id value; do
    [ -e "$folder/$id" ] || printf "$value" >"$folder/$id"
  done
  chown -R "$dynamic_uid" "$folder"
  chmod 400 "$folder"/*
  chmod 500 "$folder"
}

. "$source_dir/tests/support/clock_sim_start.sh"
start_clock_sim "$clock_sim" "$work" --fleet "$source_dir/examples/demo_fleet.ini" \
  --quiet --duration 120 || fail "clock_sim did not start"
sim=$clock_sim_pid

# Runs the unit's command line as the dynamic user with credentials folder
# $1; output into $2; returns the exit code.
run_unit_command() {
  line=$(printf '%s' "$exec_start" |
    sed "s#%d#$1#g; s#/var/lib/tvrn-control#$state#g; s#/etc/tvrn-control#$etc#g")
  status=0
  # shellcheck disable=SC2086
  (umask 0077 && setpriv --reuid="$dynamic_uid" --regid="$dynamic_uid" --clear-groups \
    $line </dev/null >"$2" 2>&1) || status=$?
  return "$status"
}

fill_credentials "$work/with_mail"
status=0; run_unit_command "$work/with_mail" "$work/with_mail.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/with_mail.txt" >&2; fail "with smtp.conf: exit code $status"; }
[ "$(grep -c -- '-> success;' "$work/with_mail.txt")" -eq 4 ] || { cat "$work/with_mail.txt" >&2; fail "with smtp.conf: the clocks were not set"; }
grep -q '^smtp_result=' "$work/with_mail.txt" || fail "with smtp.conf: no mail was tried"
echo "the unit's command line as the dynamic user, with smtp.conf: exit 0, 4 clocks set, mail tried"

rm "$etc/smtp.conf"
fill_credentials "$work/without_mail"
status=0; run_unit_command "$work/without_mail" "$work/without_mail.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/without_mail.txt" >&2; fail "without smtp.conf: exit code $status"; }
[ "$(grep -c -- '-> success;' "$work/without_mail.txt")" -eq 4 ] || { cat "$work/without_mail.txt" >&2; fail "without smtp.conf: the clocks were not set"; }
grep -q '^No mail$' "$work/without_mail.txt" || fail "without smtp.conf: no 'No mail'"
echo "the unit's command line as the dynamic user, without smtp.conf: exit 0, 4 clocks set, No mail"

[ "$(grep -c ';OK;' "$state/result.log")" -eq 8 ] || fail "the result log in the state folder lacks rows"

# The metrics file in the state folder, then the unit's ExecStopPost= that
# hands it to the node exporter's folder (there: a folder of the work
# folder): nothing without that folder, a copy readable by all with it,
# never a link the run left in its place.
grep -q '^tvrn_last_run_exit_code 0$' "$state/tvrn_control.prom" || fail "no metrics file in the state folder"
grep -q '^tvrn_last_run_clocks{result="OK"} 4$' "$state/tvrn_control.prom" || fail "the metrics file lacks the clocks"
exporter=$work/node-exporter
stop_post=$(sed -n 's/^ExecStopPost=+//p' "$unit" |
  sed "s/[$][$]/\$/g; s#/var/lib/tvrn-control#$state#g; s#/var/lib/prometheus/node-exporter#$exporter#g")
[ -n "$stop_post" ] || fail "no ExecStopPost= for the metrics"
eval "$stop_post" || fail "ExecStopPost= without the exporter's folder failed"
[ ! -e "$exporter" ] || fail "ExecStopPost= made the exporter's folder"
mkdir "$exporter"
eval "$stop_post" || fail "ExecStopPost= failed"
cmp -s "$state/tvrn_control.prom" "$exporter/tvrn_control.prom" || fail "the metrics were not copied"
[ "$(stat -c %a "$exporter/tvrn_control.prom")" = 644 ] || fail "the copied metrics are not readable by all"
[ "$(ls -A "$exporter")" = tvrn_control.prom ] || fail "ExecStopPost= left a file behind: $(ls -A "$exporter")"
rm "$exporter/tvrn_control.prom" "$state/tvrn_control.prom"
ln -s "$etc/config.csv" "$state/tvrn_control.prom"
eval "$stop_post" || fail "ExecStopPost= with a link failed"
[ ! -e "$exporter/tvrn_control.prom" ] || fail "ExecStopPost= followed a link the run left"
echo "the metrics: written by the run, copied to the exporter's folder when it exists, a link never followed"

# Under systemd itself: the unit's [Service] settings as properties of a
# transient service, in a private network of its own (nothing may reach
# the LAN), with a list of clocks that are not there.
if [ "$(cat /proc/1/comm 2>/dev/null)" != systemd ]; then
  echo "systemd-run part skipped: PID 1 is $(cat /proc/1/comm 2>/dev/null || echo unknown), not systemd"
  exit 0
fi
set --
while IFS= read -r setting; do
  case $setting in
    ''|'#'*|'['*|ExecStart=*|Type=*) ;;
    *) set -- "$@" -p "$(printf '%s' "$setting" | sed "s#/etc/tvrn-control#$etc#")" ;;
  esac
done <<UNIT
$(sed -n '/^\[Service\]/,$p' "$unit")
UNIT
cp "$source_dir/examples/smtp.conf" "$etc/smtp.conf"
status=0
systemd-run --wait --pipe --quiet -p PrivateNetwork=yes -p StateDirectory=tvrn-control-test "$@" \
  -- $(printf '%s' "$exec_start" | sed 's#/var/lib/tvrn-control#/var/lib/tvrn-control-test#; s#smtp=%d/smtp.conf##') \
  >"$work/systemd_run.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/systemd_run.txt" >&2; fail "under systemd-run: exit code $status"; }
grep -q -- '-> no_answer;' "$work/systemd_run.txt" || fail "under systemd-run: no result block"
echo "under systemd-run with the unit's settings: exit 0"
