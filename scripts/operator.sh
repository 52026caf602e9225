# Sourced by the scripts that drive the console on an X server as an operator
# would. with_cleanup (from processes.sh); start_xvfb LOG: a virtual display
# of its own (DISPLAY exported, the server's process in XVFB_PID and PIDS,
# after with_cleanup). find_console_window
# finds the console's window (its caption), its place (X, Y) and the top of
# its client area (MENU: the communication button, dark yellow, is its first
# row); click X Y and drag X1 Y1 X2 Y2 act relative to the window. Needs
# xdotool, ImageMagick and x11-utils; WORK_DIR for its pictures.
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
start_xvfb() {
  # The server picks a free display itself and writes its number to the pipe
  # (-displayfd), so two runs side by side never share one.
  local fifo
  fifo=$(mktemp -u) && mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$fifo" > "$1" 2>&1 &
  XVFB_PID=$!
  PIDS+=("$XVFB_PID")
  local number=""
  read -r -t 10 number < "$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || { echo "Xvfb did not start (see $1)" >&2; return 1; }
  export DISPLAY=":$number"
  for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
}
find_console_window() {
  WID=""
  for _ in $(seq 100); do
    WID=$(xdotool search --name "de moteur BLDC via" 2>/dev/null | head -n1 || true)
    [ -n "$WID" ] && break
    sleep 0.1
  done
  [ -n "$WID" ] || return 1
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$WID")"   # X, Y, WIDTH, HEIGHT
  import -window "$WID" "$WORK_DIR/first.png"
  convert "$WORK_DIR/first.png" -crop 1x120+100+0 +repage txt:- > "$WORK_DIR/column.txt"
  local top
  top=$(sed -n '/#606000/{s/^0,\([0-9]*\):.*/\1/p;q}' "$WORK_DIR/column.txt")
  MENU=$(( ${top:-20} - 2 ))
}
click() { xdotool mousemove "$(( X + $1 ))" "$(( Y + $2 ))" click 1; sleep 0.3; }
drag() {
  xdotool mousemove "$(( X + $1 ))" "$(( Y + $2 ))" mousedown 1; sleep 0.1
  xdotool mousemove "$(( X + $3 ))" "$(( Y + $4 ))"; sleep 0.1
  xdotool mouseup 1; sleep 0.3
}
