// Sets limits for the run and provokes a trip. Run it against
//   brenvik-sim --fault overcurrent@3
// the battery current climbs to 45 A three seconds after the link-on, the
// 35 A limit trips, the link is cut and the run ends with status 3. Against
// a plain simulator nothing trips (the start-up current stays under 30 A)
// and the run ends with status 0 after its wait.
limit("battery_current", null, 35);
limit("battery_voltage", 30, null);
link(true);
mode("voltage");
voltage(12);
mark("en attente du defaut");
wait(8);
log("aucun arret de securite : le simulateur joue-t-il --fault overcurrent@3 ?");
link(false);
