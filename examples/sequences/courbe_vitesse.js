// Speed against voltage: a steady-state point at each step from 6 to 24 V,
// then a check on the slope of speed against voltage (km/h per V, least
// squares over the points).
link(true);
mode("voltage");
var volts = [6, 12, 18, 24], speeds = [];
for (var k = 0; k < volts.length; ++k) {
  ramp(volts[k], 2);
  mark("palier " + volts[k] + " V");
  var p = point("V=" + volts[k], {settle: 1, seconds: 1});
  speeds.push(p.values.speed);
  log(volts[k] + " V : " + p.values.speed.toFixed(2) + " km/h");
}
var n = volts.length, sx = 0, sy = 0, sxx = 0, sxy = 0;
for (var k = 0; k < n; ++k) {
  sx += volts[k]; sy += speeds[k]; sxx += volts[k] * volts[k]; sxy += volts[k] * speeds[k];
}
var slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
log("pente " + slope.toFixed(3) + " km/h par V");
expect("pente vitesse/tension (km/h par V)", slope, 0.2, 5);
ramp(0, 3);
link(false);
