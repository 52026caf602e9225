// Phase-advance sweep at a fixed setpoint: from -10 to +10 degrees by 1
// degree, 2 s to settle each; the mean battery current of the last second
// of each step is measured (a row of the run's results), and the advance
// with the lowest current is told.
link(true);
mode("voltage");
voltage(18);
wait(3);  // the motor comes up to speed
var best = null;
for (var deg = -10; deg <= 10; deg += 1) {
  advance(deg);
  mark("avance " + deg + " deg");
  wait(1);
  // The last second of the step: every battery-current frame that arrives in it.
  var m = measure("courant a " + deg + " deg", "battery_current", 1);
  log("avance " + deg + " deg : courant moyen " + m.mean.toFixed(2) + " A (" + m.n + " mesures)");
  if (m.n && (best === null || m.mean < best.mean)) best = { deg: deg, mean: m.mean };
}
if (best !== null) log("courant le plus bas a " + best.deg + " deg : " + best.mean.toFixed(2) + " A");
advance(0);
link(false);
