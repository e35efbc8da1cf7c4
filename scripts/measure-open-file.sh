# Sourced by the measuring scripts. open_through_dialog <window> <path>: File > Open... in the
# program's window, the path typed into the file dialog's location field and confirmed until the
# dialog is gone, with fixed pauses (a measured run is not timed by its waits).
open_through_dialog() {
  local wid=$1 path=$2 dlg tries=0
  xdotool mousemove --window "$wid" 83 10 click 1
  sleep 1
  xdotool mousemove --window "$wid" 190 35
  sleep 1
  xdotool click 1
  dlg=$(timeout 30 xdotool search --sync --onlyvisible --name "^Open File\$" | head -n 1)
  sleep 1
  xdotool windowfocus "$dlg" 2>/dev/null || true
  sleep 0.5
  xdotool key ctrl+l
  sleep 0.5
  xdotool type --delay 30 "$path"
  sleep 1
  while xdotool search --onlyvisible --name "^Open File\$" >/dev/null 2>&1 && [ $tries -lt 10 ]; do
    xdotool key Return
    tries=$((tries + 1))
    sleep 2
  done
}
