// brenvik-instruments: one of each instrument control with the console's
// settings, for looking at the kit working. A sweep drives every value; keys:
//   space  pause or resume the sweep
//   o      push the meters beyond their scales (flashing end labels)
//   Esc    quit
// --screenshot FILE renders the window to FILE after two seconds and exits.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <cmath>

#include "clock_core.h"
#include "instrument_clock.h"
#include "layout.h"
#include "usage.h"

using namespace instruments;

namespace {

// The constructor builds and wires the controls, then a timer calls advance() every 40 ms, which
// derives the meters' values from the single time t_. The keys touch only the timer and over_, so
// advance() is the one place that decides what a sweep shows.
class Gallery : public QWidget {
 public:
  Gallery() {
    setWindowTitle(QStringLiteral("Brenvik instruments"));
    resize(900, 610);
    // Setting the parent hands each control to the window, which deletes it with itself. The
    // caption sits 16 pixels above the control, so g needs that much room over it.
    auto place = [this](QWidget* w, QRect g, const QString& caption) {
      w->setParent(this);
      w->setGeometry(g);
      auto* l = new QLabel(caption, this);
      l->move(g.left(), g.top() - 16);
    };
    current_ = new TMeter120;
    current_->setSettings(ui::phaseCurrentMeter());
    place(current_, {10, 40, 250, 112}, "TMeter120 (I_Phase_A)");
    title_ = new TRotLabel(QStringLiteral("Courant phase A"));
    place(title_, {10, 170, 249, 27}, "TRotLabel");
    speed_ = new TMeter270;
    speed_->setSettings(ui::speedMeter());
    place(speed_, {280, 40, 200, 200}, "TMeter270 (Vitesse)");
    dial_ = new TMeter360;
    dial_->setSettings(ui::rotorPhaseDial());
    place(dial_, {500, 40, 200, 200}, "TMeter360 (Phase_Rotor)");
    volts_ = new TMeterPanelV;
    volts_->setSettings(ui::batteryVoltageMeter());
    place(volts_, {720, 40, 80, 360}, "Batt_V");
    amps_ = new TMeterPanelV;
    amps_->setSettings(ui::batteryCurrentMeter());
    place(amps_, {805, 40, 80, 360}, "Batt_I");
    gauge_ = new TGaugeGp;
    gauge_->setSettings(ui::rxQueueGauge());
    place(gauge_, {280, 280, 273, 25}, "TGaugeGp (Buf_RXD_gauge)");
    numeric_ = new TNumEdit;
    ui::setUpNumeric(*numeric_, ui::numericRows()[0]);
    place(numeric_, {580, 280, 49, 30}, "TNumEdit");
    comm_ = new TLedButton;
    ui::setUpCommButton(*comm_);
    place(comm_, {10, 230, 201, 33}, "TLedButton (Com_ON_OFF)");
    // Lit from OnDown to OnUp, while the mode lamp below flips its state on each onClick.
    connect(comm_, &TLedButton::OnDown, comm_, [this] { comm_->setLedOn(true); });
    connect(comm_, &TLedButton::OnUp, comm_, [this] { comm_->setLedOn(false); });
    mode_ = new TLedButton;
    ui::setUpModeButton(*mode_);
    place(mode_, {10, 290, 60, 25}, "mode lamp");
    connect(mode_, &TLedButton::onClick, mode_, [this] { mode_->setLedOn(!mode_->LedOn()); });
    poti_ = new TPotiSlide;
    ui::setUpSetpoint(*poti_, ui::setpointRows()[0]);
    place(poti_, {120, 290, 60, 300}, "TPotiSlide");
    slider_ = new TSlider;
    ui::setUpPhaseAdvance(*slider_);
    place(slider_, {280, 340, 193, 25}, "TSlider");
    // Applies a slider move at once, even with the sweep paused; advance() repeats the same sum on
    // each tick and must stay in step with it.
    connect(slider_, &TSlider::OnChanging, slider_, [this] { dial_->setValue2(dial_->Value1() + slider_->Value()); });
    hint_ = new QLabel(QStringLiteral("space: pause/resume   o: beyond the scales   Esc: quit"), this);
    hint_->move(280, 400);
    volts_->setValue(ui::kBatteryVoltageStart);
    amps_->setValue(ui::kBatteryCurrentStart);
    current_->setValue(ui::kPhaseCurrentStart);

    clock_.start();
    connect(&sweep_, &QTimer::timeout, this, &Gallery::advance);
    // The 40 ms here and on the space key match the 0.04 s step in advance(); changing one alone
    // alters the sweep's speed.
    sweep_.start(40);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Stopping leaves t_ as it is, so the sweep resumes where it paused.
    if (e->key() == Qt::Key_Space) sweep_.isActive() ? sweep_.stop() : sweep_.start(40);
    else if (e->key() == Qt::Key_O) over_ = !over_;
    else if (e->key() == Qt::Key_Escape) close();
  }

 private:
  void advance() {
    // Counts ticks, not elapsed time: a late tick slows the sweep instead of making the values
    // jump.
    t_ += 0.04;
    // Scales speed, current, volts and amps but not the dial or the gauge. The speed peaks at 38
    // normally and at 1.4 * 38 = 53.2 with over_ set.
    const double k = over_ ? 1.4 : 1.0;
    speed_->setValue(k * (20 + 18 * std::sin(t_ * 0.7)));
    current_->setValue(k * 25 * std::sin(t_));
    // One turn takes three seconds: at t_ = 3.5 the product is 420, which wraps to 60.
    const double phase = std::fmod(t_ * 120, 360);
    dial_->setValue1(phase);
    dial_->setValue2(phase + slider_->Value());
    volts_->setValue(k * (36 + 3.5 * std::sin(t_ * 0.5)));
    amps_->setValue(k * 25 * std::sin(t_ * 0.9));
    // Swings between 1 and 4095.
    gauge_->setValue(2048 + 2047 * std::sin(t_ * 0.3));
  }

  InstrumentClock clock_;
  QTimer sweep_;
  double t_ = 0;
  bool over_ = false;
  // Plain pointers, since the window owns the controls as their parent.
  TMeter120* current_;
  TRotLabel* title_;
  TMeter270* speed_;
  TMeter360* dial_;
  TMeterPanelV *volts_, *amps_;
  TGaugeGp* gauge_;
  TNumEdit* numeric_;
  TLedButton *comm_, *mode_;
  TPotiSlide* poti_;
  TSlider* slider_;
  QLabel* hint_;
};

}  // namespace

int main(int argc, char** argv) {
  // The options are read before any window system is reached: --help and a
  // usage error need no display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral(
      "One of each instrument control at the console's settings, sweeping their values.\n"
      "Space pauses and resumes, o pushes the values beyond their scales, Esc quits."));
  cli.addHelpOption();
  const QCommandLineOption shot(QStringLiteral("screenshot"),
                                QStringLiteral("Save the window to FILE after two seconds and quit."),
                                QStringLiteral("FILE"));
  cli.addOption(shot);
  // parse() reports errors instead of exiting and works without an application object. A stray
  // positional argument is no parser error and leaves errorText() empty, hence the fallback text.
  if (!cli.parse(arguments) || !cli.positionalArguments().isEmpty()) {
    return cli::usageError("brenvik-instruments",
                           (cli.errorText().isEmpty() ? QStringLiteral("unexpected argument") : cli.errorText()).toStdString());
  }
  // parse() only records the help options, so the text is printed here.
  if (cli.isSet(QStringLiteral("help")) || cli.optionNames().contains(QStringLiteral("help-all"))) {
    // Read before the application exists, the parser cannot know the program's name.
    std::fputs(qPrintable(cli.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("brenvik-instruments"))),
               stdout);
    return 0;
  }
  QApplication app(argc, argv);
  Gallery g;
  g.show();
  if (cli.isSet(shot)) {
    const QString file = cli.value(shot);
    // By then about 50 ticks have run, so t_ is near 2 and the dial near 240. With g as context,
    // the callback cannot run after the window is destroyed.
    QTimer::singleShot(2000, &g, [&g, file] {
      g.grab().save(file);
      QApplication::quit();
    });
  }
  return app.exec();
}
