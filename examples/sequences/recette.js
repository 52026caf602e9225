// Acceptance test: at 12 V the speed and the battery current must be inside
// their bounds. Passed against the simulated controller; failed against one
// drawing too much current (brenvik-sim --fault overcurrent).
link(true);
mode("voltage");
ramp(12, 3);
mark("palier 12 V");
wait(1);
var v = measure("vitesse a 12 V", "speed", 2, {low: 8, high: 30});
log("vitesse " + v.mean.toFixed(2) + " km/h (" + v.n + " trames)");
var i = measure("courant a 12 V", "battery_current", 2, {low: 0, high: 20});
log("courant " + i.mean.toFixed(2) + " A");
measure("tension batterie", "battery_voltage", 1, {low: 30, high: 42});
ramp(0, 2);
link(false);
