// Phase-advance sweep at a fixed setpoint: from -10 to +10 degrees by 1
// degree, 2 s to settle each; the mean battery current of the last second
// of each step is logged, and the advance with the lowest current is told.
link(true);
mode("voltage");
voltage(18);
wait(3);  // the motor comes up to speed
var best = null;
for (var deg = -10; deg <= 10; deg += 1) {
  advance(deg);
  mark("avance " + deg + " deg");
  wait(1);
  // The last second of the step: every battery-current frame that arrives
  // in it, each counted once (a frame is known by its arrival time, to the
  // few milliseconds that Date.now() and age() may disagree by).
  var sum = 0, n = 0, until = Date.now() + 1000;
  var arrival = function () { return Date.now() - age("battery_current"); };
  var last = arrival();  // the frame already there belongs to the step before
  for (;;) {
    var left = until - Date.now();
    if (left <= 0) break;
    waitUntil(function () { return arrival() > last + 3 || Date.now() >= until; }, left / 1000 + 0.5);
    var at = arrival();
    if (at > last + 3 && at <= until) { sum += value("battery_current"); n += 1; last = at; }
  }
  var mean = n ? sum / n : NaN;
  log("avance " + deg + " deg : courant moyen " + mean.toFixed(2) + " A (" + n + " mesures)");
  if (n && (best === null || mean < best.mean)) best = { deg: deg, mean: mean };
}
if (best !== null) log("courant le plus bas a " + best.deg + " deg : " + best.mean.toFixed(2) + " A");
advance(0);
link(false);
