#pragma once
// The console window's layout tables: every control with its place, caption
// and settings. The main window builds itself from these; the instrument
// gallery shows one of each kind with the same settings.

#include <QRect>
#include <QString>
#include <vector>

#include "bar_meter.h"
#include "controls.h"
#include "round_meters.h"

namespace ui {

// Window.
inline const QString kWindowCaption = QStringLiteral(
    "Contr\u00f4le de moteur BLDC via le controleur \u00e0 dsPIC30F2010 - Halvorsk - 28/08/2006");
inline const QString kApplicationTitle = QStringLiteral("Korvane");
constexpr QPoint kWindowPos{137, 45};
// Client area below the menu that holds every control (the original outer
// bounds 874 x 607 less its frame, caption and menu bar).
constexpr QSize kClientSize{866, 557};
// The window's font, which controls without a font of their own use.
inline QFont windowFont() { return instruments::pixelFont("MS Sans Serif", 11); }

struct GroupRow {
  const char* name;
  QString caption;
  QRect geometry;
};
const std::vector<GroupRow>& groupRows();

// Labels, static text and text boxes; `group` empty means the window itself.
struct TextRow {
  enum Kind { Label, BorderedText, Memo };
  Kind kind;
  const char* name;
  const char* group;
  QRect geometry;  // width/height 0 for labels sized by their text
  QString text;
  int pixels = 16;
  int rightEdge = -1;  // right-aligned labels: where the text ends
};
const std::vector<TextRow>& textRows();

struct TitleRow {
  const char* name;
  const char* group;
  QRect geometry;
  QString caption;
};
const std::vector<TitleRow>& titleRows();

// Settings of each kind of instrument as the console uses them.
instruments::RoundMeterSettings phaseCurrentMeter();  // I_Phase_A, _B, _C
instruments::RoundMeterSettings speedMeter();         // Vitesse
instruments::DialSettings rotorPhaseDial();           // Phase_Rotor
instruments::BarMeterSettings batteryVoltageMeter();  // Batt_V
instruments::BarMeterSettings batteryCurrentMeter();  // Batt_I
instruments::GaugeSettings rxQueueGauge();            // Buf_RXD_gauge

// Start values of the instruments.
constexpr double kPhaseCurrentStart = -10, kBatteryVoltageStart = 36, kBatteryCurrentStart = -10;

void setUpCommButton(instruments::TLedButton& b);  // Com_ON_OFF
void setUpModeButton(instruments::TLedButton& b);  // LedButton_T, _V, _C
struct SetpointRow {
  const char* name;
  QString caption;
  double valueEnd;
  int scalaPart;
  QRect geometry;
};
const std::vector<SetpointRow>& setpointRows();    // Consigne_T, _V, _C
void setUpSetpoint(instruments::TPotiSlide& s, const SetpointRow& row);
void setUpPhaseAdvance(instruments::TSlider& s);   // Avance_Phase

struct NumericRow {
  const char* name;
  QRect geometry;
  double valueMin, valueMax, value;
  bool bordTop, bordBottom;
};
const std::vector<NumericRow>& numericRows();      // Diam_roue, Correcteur_P/I/D
void setUpNumeric(instruments::TNumEdit& e, const NumericRow& row);

// Places of the instruments and buttons (relative to their group box).
struct Place {
  const char* name;
  const char* group;
  QRect geometry;
};
const std::vector<Place>& instrumentPlaces();
const Place& placeOf(const char* name);

}  // namespace ui
