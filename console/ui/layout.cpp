/*
 * Holds the fixed data from which the console window is built: tables of places and texts, and
 * settings for each kind of instrument. The tables are function-local statics, built on first call
 * and returned by const reference, so references into them stay valid while the program runs. Rows
 * are tied together by name: a row's group must match a name in groupRows(). The meter functions
 * return a new settings struct at each call, while the setUp functions write into a control the
 * caller already owns.
 */
#include "layout.h"

#include <cstring>
#include <stdexcept>

namespace ui {

using namespace instruments;

// Rectangles are x, y, width, height. The boxes keep 7 pixels between them: Consignes ends at 201
// and Batterie starts at 208, Batterie ends at 385 and Moteur starts at 392, and Parametres starts
// at 440 under boxes ending at 433. Widening one box means moving its neighbours, and Moteur
// already reaches 865 of the 866 pixels of kClientSize.
const std::vector<GroupRow>& groupRows() {
  static const std::vector<GroupRow> rows{
      {"GroupBoxConsignes", QStringLiteral("Consignes"), {0, 32, 201, 401}},
      {"GroupBoxBatterie", QStringLiteral("Batterie"), {208, 0, 177, 433}},
      {"GroupBoxMoteur", QStringLiteral("Moteur"), {392, 0, 473, 553}},
      {"GroupBoxParametres", QStringLiteral("Param\u00e8tres"), {0, 440, 385, 113}},
  };
  return rows;
}

const std::vector<TextRow>& textRows() {
  static const std::vector<TextRow> rows{
      {TextRow::BorderedText, "StaticText1", "GroupBoxConsignes", {8, 24, 184, 24},
       QStringLiteral("           S\u00e9lection          ")},
      {TextRow::Label, "Label5", "GroupBoxConsignes", {22, 381, 0, 0}, QStringLiteral("Volt"), 13},
      {TextRow::Label, "Label7", "GroupBoxConsignes", {78, 381, 0, 0}, QStringLiteral("Amp\u00e8re"), 13},
      {TextRow::Label, "Label8", "GroupBoxConsignes", {158, 381, 0, 0}, QStringLiteral("mN"), 13},
      {TextRow::Label, "Label6", "GroupBoxBatterie", {14, 400, 0, 0}, QStringLiteral("Temp\u00e9rature :")},
      {TextRow::Memo, "Temp_Batt", "GroupBoxBatterie", {120, 400, 49, 25}, QStringLiteral("35\u00b0")},
      {TextRow::Label, "Label1", "GroupBoxMoteur", {8, 456, 0, 0}, QStringLiteral("Indice :")},
      {TextRow::Memo, "Indice_mod", "GroupBoxMoteur", {121, 456, 73, 25}, QStringLiteral("20 %")},
      {TextRow::Label, "Label3", "GroupBoxMoteur", {8, 488, 0, 0}, QStringLiteral("Fr\u00e9quence :")},
      {TextRow::Memo, "Frequence", "GroupBoxMoteur", {121, 488, 73, 25}, QStringLiteral("20 Hz")},
      {TextRow::Label, "Label4", "GroupBoxMoteur", {8, 520, 0, 0}, QStringLiteral("Inc. de phase :")},
      {TextRow::Memo, "Inc_Phase", "GroupBoxMoteur", {121, 520, 73, 25}, QStringLiteral("1 \u00b0")},
      {TextRow::Memo, "Offset_angle", "GroupBoxMoteur", {408, 480, 50, 25}, QStringLiteral("0 \u00b0")},
      {TextRow::Label, "Label9", "GroupBoxMoteur", {304, 512, 0, 0}, QStringLiteral("Temp\u00e9rature :")},
      {TextRow::Memo, "Temp_Mot", "GroupBoxMoteur", {408, 512, 50, 25}, QStringLiteral("40 \u00b0")},
      {TextRow::Label, "Label10", "GroupBoxParametres", {8, 24, 0, 0}, QStringLiteral("Diam\u00e8tre roue :")},
      {TextRow::Label, "Label11", "GroupBoxParametres", {176, 24, 0, 0}, QStringLiteral("cm")},
      {TextRow::Label, "Label12", "GroupBoxParametres", {208, 24, 0, 0}, QStringLiteral("Correcteur P :"), 16, 305},
      {TextRow::Label, "Label13", "GroupBoxParametres", {292, 50, 0, 0}, QStringLiteral("I :"), 16, 305},
      {TextRow::Label, "Label14", "GroupBoxParametres", {285, 72, 0, 0}, QStringLiteral("D :"), 16, 305},
      {TextRow::Label, "Label15", "GroupBoxParametres", {56, 60, 0, 0}, QStringLiteral("Jauge du buffer RX s\u00e9rie")},
  };
  return rows;
}

// Each title belongs just above an instrument placed in instrumentPlaces(), so the two must move
// together. The phase titles and their meters both repeat every 144 pixels: titles at y 24, 168
// and 312, meters 24 pixels lower at 48, 192 and 336.
const std::vector<TitleRow>& titleRows() {
  static const std::vector<TitleRow> rows{
      {"RotLabel3", "GroupBoxMoteur", {3, 24, 249, 27}, QStringLiteral("Courant phase A")},
      {"RotLabel2", "GroupBoxMoteur", {3, 168, 249, 27}, QStringLiteral("Courant phase B")},
      {"RotLabel4", "GroupBoxMoteur", {3, 312, 249, 27}, QStringLiteral("Courant phase C")},
      {"RotLabel1", "GroupBoxMoteur", {264, 224, 201, 27}, QStringLiteral("Vitesse en km/h")},
      {"RotLabel5", "GroupBoxMoteur", {208, 456, 249, 27}, QStringLiteral("Avance ou retard de phase")},
  };
  return rows;
}

// Looked up by name through placeOf(), so the order of rows is free. Setpoint sliders and number
// fields carry their geometry in their own tables and are not found here.
const std::vector<Place>& instrumentPlaces() {
  static const std::vector<Place> rows{
      {"Com_ON_OFF", "", {0, 0, 201, 33}},
      {"LedButton_T", "GroupBoxConsignes", {8, 56, 60, 25}},
      {"LedButton_V", "GroupBoxConsignes", {72, 56, 60, 25}},
      {"LedButton_C", "GroupBoxConsignes", {136, 56, 60, 25}},
      {"Batt_V", "GroupBoxBatterie", {8, 25, 80, 360}},
      {"Batt_I", "GroupBoxBatterie", {88, 25, 80, 360}},
      {"I_Phase_A", "GroupBoxMoteur", {3, 48, 250, 112}},
      {"I_Phase_B", "GroupBoxMoteur", {3, 192, 250, 112}},
      {"I_Phase_C", "GroupBoxMoteur", {3, 336, 250, 112}},
      {"Phase_Rotor", "GroupBoxMoteur", {267, 18, 200, 200}},
      {"Vitesse", "GroupBoxMoteur", {265, 249, 200, 200}},
      {"Avance_Phase", "GroupBoxMoteur", {208, 480, 193, 25}},
      {"Buf_RXD_gauge", "GroupBoxParametres", {8, 80, 273, 25}},
  };
  return rows;
}

// The text is compared, since equal literals need not share an address. The match is exact, case
// included, and the name must not be null.
const Place& placeOf(const char* name) {
  for (const Place& p : instrumentPlaces())
    if (std::strcmp(p.name, name) == 0) return p;
  // An unknown name is a programming error, so it throws rather than put a control at some default
  // place.
  throw std::logic_error(std::string("no place for ") + name);
}

// Twelve parts over -30..30 make 5 A each. The three value pairs mark both ends of the scale and a
// narrow band around zero: -30..-25, -1..1 and 25..30.
RoundMeterSettings phaseCurrentMeter() {
  RoundMeterSettings s;
  s.ValueStart = -30;
  s.ValueEnd = 30;
  s.ScalaPart = 12;
  s.ScalaPsub = 1;
  s.ValueMinA = -30, s.ValueMinE = -25;
  s.ValueMidA = -1, s.ValueMidE = 1;
  s.ValueMaxA = 25, s.ValueMaxE = 30;
  s.Shape = MeterShape::smtRoundrect;
  s.ColPointer = vga::red;
  s.DispEnable = true;
  s.DispFixPnt = false;
  s.Peak = PeakMode::ppDrag;
  s.DampPeak = 0;
  s.Damping = 0;
  s.Caption = QStringLiteral("A");
  return s;
}

// Twenty parts over 0..40 make 2 each. The end value equals that of the Vitesse setpoint in
// setpointRows(), so the whole setpoint range fits on the meter; change both together.
RoundMeterSettings speedMeter() {
  RoundMeterSettings s;
  s.ValueStart = 0;
  s.ValueEnd = 40;
  s.ScalaPart = 20;
  s.ScalaPsub = 1;
  s.ValueMinA = 0, s.ValueMinE = 1;
  s.ValueMidA = 19, s.ValueMidE = 21;
  s.ValueMaxA = 39, s.ValueMaxE = 40;
  s.Shape = MeterShape::sstRoundSquare;
  s.DispEnable = true;
  s.DispFixPnt = true;
  s.Damping = 3;
  s.Peak = PeakMode::ppDrag;
  s.DampPeak = 100;
  s.ColPeakPtr = vga::yellow;
  s.Caption = QStringLiteral("km");
  return s;
}

// Two scales share one dial, both 0..360 but divided differently: 12 parts of 30 degrees and 6
// parts of 60. Separate colours tell them apart, fuchsia with a red pointer and yellow with a lime
// one.
DialSettings rotorPhaseDial() {
  DialSettings s;
  s.Shape = MeterShape::sstRoundRect;
  s.ValueStart1 = 0, s.ValueEnd1 = 360;
  s.ValueStart2 = 0, s.ValueEnd2 = 360;
  s.ScalaPart1 = 12, s.ScalaPsub1 = 1;
  s.ScalaPart2 = 6, s.ScalaPsub2 = -1;
  s.ColScala1 = s.ColFont1 = vga::fuchsia;
  s.ColScala2 = s.ColFont2 = vga::yellow;
  s.ColPointer1 = vga::red;
  s.ColPointer2 = vga::lime;
  s.ColCaption = vga::white;
  s.ColCircle = vga::gray;
  s.Peak = PeakMode::ppNone;
  s.Caption1 = QStringLiteral("PHASE");
  s.Caption2 = QStringLiteral("Stator/Rotor");
  return s;
}

namespace {
// The common base of both battery meters. It leaves range, zones, peak mode and captions to the
// callers, which must set them; a change here shows on both meters.
BarMeterSettings barMeter() {
  BarMeterSettings s;
  s.MeterStyle = BarMeterSettings::BarGraph;
  s.Shape = MeterShape::smtRoundrect;
  s.ColBack = vga::navy;
  s.ColShape = vga::white;
  s.ColScala = vga::white;
  s.ColFont = vga::yellow;
  s.ColFontCapt = vga::white;
  s.DispEnable = true;
  s.DispFixPnt = false;
  s.Damping = 0;
  s.ScalaPsub = -1;
  s.ColMid = vga::lime;
  s.ColMax = vga::red;
  return s;
}
}  // namespace

// Eight parts over 32..40 make 1 V each. The start value kBatteryVoltageStart, 36, lies exactly
// where lime meets red.
BarMeterSettings batteryVoltageMeter() {
  BarMeterSettings s = barMeter();
  s.ValueStart = 32, s.ValueEnd = 40, s.ScalaPart = 8;
  s.ValueMin = 32, s.ValueMid = 36;  // lime 32..36, red 36..40
  s.Peak = PeakMode::ppNone;
  s.TextName = QStringLiteral("Tension");
  s.Caption = QStringLiteral("Volt");
  return s;
}

// The same -30..30 range in 12 parts as phaseCurrentMeter(), so battery and phase currents read on
// equal scales of 5 A a part. Unlike the voltage meter, this one has a peak mode.
BarMeterSettings batteryCurrentMeter() {
  BarMeterSettings s = barMeter();
  s.ValueStart = -30, s.ValueEnd = 30, s.ScalaPart = 12;
  s.ValueMin = -30, s.ValueMid = 20;  // lime -30..20, red 20..30
  s.Peak = PeakMode::ppPeak;
  s.TextName = QStringLiteral("Courant");
  s.Caption = QStringLiteral("Amp");
  return s;
}

GaugeSettings rxQueueGauge() {
  GaugeSettings s;
  s.ValueMin = 0, s.ValueMax = 4095;
  s.SegmWidth = 8, s.SegmGap = 1;
  s.SegmBorder = true;
  s.SegmColor = vga::navy;
  s.ColBorder = vga::gray;
  s.Damping = 0;
  s.MeterMode = false;
  return s;
}

void setUpCommButton(TLedButton& b) {
  b.Style = TLedButton::tsPushPull;
  b.Capt = TLedButton::ctLed;
  b.ColLed = vga::yellow;
  b.Caption = QStringLiteral("Communication OFF");
  b.Caption1 = QStringLiteral("Communication ON");
  b.GroupIndex = 0;
  b.Font = windowFont();  // no font of its own: the window's
  b.Frame = FrameSettings{1, 1};
}

// Both captions are emptied so that no default text remains; the names of the modes stand on the
// setpoint sliders underneath.
void setUpModeButton(TLedButton& b) {
  b.Style = TLedButton::tsPushPull;
  b.Capt = TLedButton::ctLed;
  b.ColLed = vga::lime;
  b.Caption.clear();
  b.Caption1.clear();
  b.GroupIndex = 0;
  b.AllowAllUp = false;
  b.Frame = FrameSettings{1, 2};
}

// Each slider stands under its mode button, with the same x and width: 8, 72 and 136, all 60 wide.
// The parts give whole steps: 36 / 9 = 4, 40 / 8 = 5 and 12 / 12 = 1. The sliders end at y 380,
// just above the unit labels at 381.
const std::vector<SetpointRow>& setpointRows() {
  static const std::vector<SetpointRow> rows{
      {"Consigne_T", QStringLiteral("Tension"), 36, 9, {8, 80, 60, 300}},
      {"Consigne_V", QStringLiteral("Vitesse"), 40, 8, {72, 80, 60, 300}},
      {"Consigne_C", QStringLiteral("Couple"), 12, 12, {136, 80, 60, 300}},
  };
  return rows;
}

void setUpSetpoint(TPotiSlide& s, const SetpointRow& row) {
  s.ValueStart = 0;
  s.ValueEnd = row.valueEnd;
  s.ScalaPart = row.scalaPart;
  s.Caption = row.caption;
  s.DragDelay = 0;
  s.Linear = true;
  s.ColKnob = QColor(0x00, 0xBF, 0xBF);
  s.ColScala = vga::black;
  s.ColCaption = vga::black;
  // Applied once all fields are filled and before the value is set, so that zero is placed on this
  // row's scale and not on an earlier one.
  s.applySettings();
  s.setValue(0.0);
}

// The range is symmetrical, so the start value 0 is its middle, neither advance nor delay. The end
// captions are plain texts and must be changed along with ValueMin and ValueMax.
void setUpPhaseAdvance(TSlider& s) {
  s.ValueMin = -10;
  s.ValueMax = 10;
  s.ScalaPart = 9;
  s.Selector = false;
  s.DragDelay = 0;
  s.CaptionMin = QStringLiteral("-10\u00b0");
  s.CaptionMax = QStringLiteral("10\u00b0");
  s.ColScala = vga::red;
  s.ColKnob = vga::lime;
  s.ColTrench = vga::olive;
  s.ColCaption = vga::black;
  s.applySettings();
  s.setValue(0.0);
}

const std::vector<NumericRow>& numericRows() {
  static const std::vector<NumericRow> rows{
      {"Diam_roue", {120, 20, 49, 30}, 10, 1000, 70.0, true, true},
      {"Correcteur_P", {312, 24, 65, 26}, 0, 10000, 0.0, true, false},
      {"Correcteur_I", {312, 50, 65, 21}, 0, 10, 0.0, false, false},
      {"Correcteur_D", {312, 71, 65, 26}, 0, 10, 0.0, false, true},
  };
  return rows;
}

void setUpNumeric(TNumEdit& e, const NumericRow& row) {
  // The range goes in before the value, so that a start value such as 70 meets the row's own
  // limits, 10..1000, rather than those the control had before.
  e.setRange(row.valueMin, row.valueMax);
  e.setDigits(1);
  e.setPrecision(7);
  e.setValueFloat(row.value);
  e.Frame.BordTop = row.bordTop;
  e.Frame.BordBottom = row.bordBottom;
  e.ColTxtBack = vga::white;
  e.ColTxt = vga::black;
}

}  // namespace ui
