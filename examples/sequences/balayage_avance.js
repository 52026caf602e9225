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
  // The last second of the step: every battery-current frame as it arrives.
  var sum = 0, n = 0, until = Date.now() + 1000;
  while (Date.now() < until) {
    var before = age("battery_current");
    waitUntil(function () { return age("battery_current") < before || Date.now() >= until; }, 2);
    if (age("battery_current") < before) { sum += value("battery_current"); n += 1; }
  }
  var mean = n ? sum / n : NaN;
  log("avance " + deg + " deg : courant moyen " + mean.toFixed(2) + " A (" + n + " mesures)");
  if (n && (best === null || mean < best.mean)) best = { deg: deg, mean: mean };
}
if (best !== null) log("courant le plus bas a " + best.deg + " deg : " + best.mean.toFixed(2) + " A");
advance(0);
link(false);
