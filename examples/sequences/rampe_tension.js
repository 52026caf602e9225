// Voltage ramp: voltage mode, the setpoint from 0 to 24 V in 10 s, held for
// 5 s, then back to 0.
link(true);
mode("voltage");
mark("rampe 0 -> 24 V");
ramp(24, 10);
mark("palier 24 V");
wait(5);
log("palier 24 V : vitesse " + value("speed").toFixed(1) + " km/h, courant " + value("battery_current") + " A");
mark("retour a 0 V");
ramp(0, 10);
link(false);
