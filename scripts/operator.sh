# Sourced by the scripts that drive the console on an X server as an operator
# would: finds the console's window (its caption), its place (X, Y) and the
# top of its client area (MENU: the communication button, dark yellow, is
# its first row), and gives click X Y and drag X1 Y1 X2 Y2 relative to the
# window. Needs DISPLAY, xdotool and ImageMagick; WORK_DIR for its pictures.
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
