# Sourced by the scripts that run the real window (window-smoke, bench-window, bench-latency, idle-wakeups).

# The sidebar rows of the default 1280×800 window that show without scrolling: section id and the row's centre in
# window coordinates.
sidebar_rows=(
  network:132,103 bluetooth:132,147 devices_sync:132,234 sound:132,278 displays:132,322 mouse_keyboard:132,366
  keyboard_shortcuts:132,410 printers:132,454 appearance:132,541 accessibility:132,585 notifications:132,629
  default-apps:132,673 storage:132,717 power:132,761
)
# The rows below the fold, where they stand once the sidebar is scrolled to its end (the probes' ":end" rows).
sidebar_rows_below=(
  time_date:132,382 users:132,426 region_formats:132,470 external_accounts:132,557 agent_models:132,601
  permissions:132,645 updates:132,732 about:132,776
)

# sidebar_row SECTION: prints the centre ("x,y") of the section's row; nothing when no row of the table has it.
sidebar_row() {
  local row
  for row in "${sidebar_rows[@]}"; do
    [[ ${row%%:*} == "$1" ]] && { echo "${row#*:}"; return 0; }
  done
  return 0
}

# start_xvfb WORK NAME: starts a private Xvfb (1600×1000, no TCP) that picks a free display number and writes it
# to descriptor 3; sets xvfb_pid and display (the number). When no display comes, prints the server's log and
# "NAME: Xvfb did not start" and exits with 1. -noreset: the server would otherwise reset when one start's last
# connection closes, and the next start could connect in the middle of it.
start_xvfb() {
  local work=$1 name=$2
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=
  for _ in $(seq 1 200); do
    display=$(head -n1 "$work/display" 2>/dev/null || true)
    [[ -n "$display" ]] && return 0
    sleep 0.05
  done
  cat "$work/xvfb.log" >&2
  echo "$name: Xvfb did not start" >&2
  exit 1
}

# start_session_bus WORK NAME: a private session bus, as a desktop session has one (without an accessibility bus on
# it). Exports XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS; adds its pid to session_pids (stop_session_bus ends
# what was started). Exits with 1 after "NAME: ..." when it does not come up.
start_session_bus() {
  local work=$1 name=$2 lines
  mkdir -p "$work/run" && chmod 700 "$work/run"
  export XDG_RUNTIME_DIR="$work/run" GSETTINGS_BACKEND=memory
  unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE
  mapfile -t lines < <(dbus-daemon --session --fork --nopidfile --address="unix:path=$work/run/bus" \
                         --print-address=1 --print-pid=1)
  [[ ${#lines[@]} -ge 2 ]] || { echo "$name: the session bus did not start" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS=${lines[0]}
  session_pids+=("${lines[1]}")
}

# start_accessibility_bus WORK NAME: on the session bus, an accessibility bus (at-spi-bus-launcher) and the AT-SPI
# registry on it, so that the program's accessibility bridge joins; their pids go to session_pids.
start_accessibility_bus() {
  local work=$1 name=$2 address
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus-launcher.log" 2>&1 &
  session_pids+=($!)
  gdbus wait --session --timeout 30 org.a11y.Bus >/dev/null || { echo "$name: no accessibility bus" >&2; exit 1; }
  address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress)
  address=${address#\(\'}
  address=${address%\',\)}
  /usr/libexec/at-spi2-registryd >"$work/registryd.log" 2>&1 &
  session_pids+=($!)
  gdbus wait --address "$address" --timeout 30 org.a11y.atspi.Registry >/dev/null ||
    { echo "$name: no AT-SPI registry" >&2; exit 1; }
}

# stop_session_bus: ends what start_session_bus and start_accessibility_bus started, the last first.
stop_session_bus() {
  local i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    kill "${session_pids[i]}" 2>/dev/null || true
  done
  session_pids=()
}
