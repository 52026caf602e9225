#include "tform1.h"
#include "handoff.h"
#include "event_kinds.h"

#include "placement.h"

#include <QCloseEvent>
#include <QDateTime>

#include <QApplication>
#include <QLabel>
#include <QFileInfo>
#include <QSysInfo>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <sys/resource.h>

#include <cstdio>

#include "layout.h"
#include "library.h"

namespace ui {

using namespace instruments;

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(kWindowCaption);
  setFont(windowFont());
  build();
  move(kWindowPos);

  // Normal priority class for the process; a refusal is of no consequence.
  setpriority(PRIO_PROCESS, 0, 0);

  bindTelemetry();
  loop_ = std::make_unique<telemetry::ReceiveLoop>(ComPortT1, RxWindow, LastRotorPhase, targets_);
  tick_ = std::make_unique<telemetry::TickTimer>(
      [this](int lag) { loop_->DXTimer1Timer(lag); },
      [this](const std::exception& e) { errorBox.show(e); });

  const commands::CommandControls cc{LedButton_T, LedButton_V, LedButton_C,
                                     Consigne_T,  Avance_Phase, Phase_Rotor};
  commands_ = std::make_unique<commands::OperatorCommands>(ComPortT1, OperatingMode, LastRotorPhase, cc);
  const auto guard = [this](const std::function<void()>& h) { guarded(h); };
  commands::connectHandlers(*commands_, cc, guard);

  const link_control::LinkControls lc{COM11,       COM21,      Com_ON_OFF, LedButton_T, LedButton_V,
                                      LedButton_C, Consigne_T, Consigne_V, Consigne_C, PortCOM1,
                                      this};
  link_ = std::make_unique<link_control::LinkControl>(ComPortT1, OperatingMode, lc);
  link_control::connectHandlers(*link_, lc, guard);

  // With no port open the receive loop can show nothing: it ticks only while
  // one is open.
  connect(&ComPortT1, &SerialPort::openChanged, this, [this](bool open) {
    if (open) tick_->start();
    else tick_->stop();
  });
  wireLineSide();
  // The line before everything else, where the system allows it; said once
  // when it does not.
  const realtime::Outcome& rt = lineSide.askRealtime();
  if (rt.grant == realtime::Grant::None) {
    std::fprintf(stderr, "brenvik: no real-time priority for the line (%s); it runs at normal priority\n",
                 qPrintable(rt.why));
    linkStatus_->setNotice(realtime::describe(rt));
  }
  // The status bar sits below the client area, at a height of its own that
  // its texts never change: the window grows by it, the client area keeps
  // its size.
  statusBar()->setSizeGripEnabled(false);
  statusBar()->setFixedHeight(statusBar()->sizeHint().height());
  resize(kClientSize.width(),
         kClientSize.height() + menuBar()->sizeHint().height() + statusBar()->height());
  // No text box holds the focus at start (the operator clicks into one to
  // type): a caret blinking in an unused box would cost the idle console more
  // than everything else together. The client area takes it by itself only,
  // never from a click: a click on the background changes nothing.
  client_->setFocusPolicy(Qt::TabFocus);
  client_->setFocus();
  FormCreate();
}

TForm1::~TForm1() {
  // A run that ended as the console closed: its record into the library
  // (and to the broker) before the archiver finishes.
  if (sequences_) sequences_->deliverPendingRecord();
  // The archiver goes first: the publisher no longer tells it anything.
  if (publishing_ && publishing_->publisher()) publishing_->publisher()->setRecordAcknowledged(nullptr);
  // Nothing is sent on the way out; the port is released, and nobody hears
  // of it: the parts that would are going.
  tick_->stop();
  ComPortT1.blockSignals(true);
  ComPortT1.Close();
}

void TForm1::useLibrary(const QString& where, const QString& shown) {
  archiver_ = std::make_unique<library::Archiver>(where, library::defaultWaitingFolder());
  libraryShown_ = shown.isEmpty() ? where : shown;
  // The outbox: what the broker had not acknowledged (a broker away, a
  // console closed) goes out again with each publisher, with its own times.
  publishing_->onPublisherMade = [this](publish::Publisher& made) {
    library::Archiver* a = archiver_.get();
    made.setRecordAcknowledged([a](const std::string& id) { a->acknowledged(id); });
    a->readOutbox([control = publishing_.get()](std::vector<std::pair<std::string, QByteArray>> records) {
      realtime::post(control, [control, records] {
        if (publish::Publisher* p = control->publisher())
          for (const auto& [id, json] : records) p->publishRecord(id, json.toStdString());
      });
    });
  };
  if (publish::Publisher* p = publishing_->publisher()) publishing_->onPublisherMade(*p);
  if (!essaisAction_) {
    essaisAction_ = Enregistrement->addAction(QStringLiteral("Essais\u2026"));
    essaisAction_->setObjectName(QStringLiteral("essais"));
    essaisAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(essaisAction_, &QAction::triggered, this, [this] {
      if (!essais_) {
        essais_ = new library::EssaisWindow(libraryShown_, this);
        essais_->openRun = [this](const QString& path) { runMenu_->open(path); };
        essais_->openOverlaid = [this](const QString& a, const QString& b) { runMenu_->openOverlaid(a, b); };
        placement::place(essais_, this, essais_->size());
      } else {
        essais_->refresh();  // the runs since
      }
      essais_->show();
      essais_->raise();
      essais_->activateWindow();
    });
  }
  // A connection of this thread's own, for the moment of the question.
  sequences_->attemptsBefore = [where](const std::string& script, const std::string& serial) {
    const std::unique_ptr<library::Library> lib = library::Library::open(where, true, nullptr);
    return lib ? lib->attemptsBefore(script, serial) : 0;
  };
}

void TForm1::closeEvent(QCloseEvent* e) {
  // The console has one life: a run ends through its stop path, every other
  // window of it closes, and the program ends with this window.
  if (sequences_) sequences_->endRun();
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->isWindow() && w->isVisible() && !w->close()) w->hide();  // the plots only hide when closed
  QMainWindow::closeEvent(e);
  if (e->isAccepted()) QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::FormCreate() {
  RxWindow.clear();
  LastRotorPhase = 0.0;
}

void TForm1::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    errorBox.show(e);
  }
}

void TForm1::wireLineSide() {
  recording_ = std::make_unique<monitor::RecordingControl>(bench_, Enregistrement);
  recording_->showError = [this](const QString& message) { errorBox.show(message); };
  linkStatus_ = std::make_unique<monitor::LinkStatus>(lineMonitor, statusBar(), [this] {
    monitor::StatusInputs in;
    static_cast<bench::BenchState&>(in) = bench_.state();
    in.linkOn = Com_ON_OFF->LedOn();
    in.advanceSlider = Avance_Phase->Value();
    if (safety_) {
      in.safetyTrip = safety_->tripText();
      in.limits = safety_->limitsText();
    }
    if (sequences_) in.sequence = sequences_->statusText();
    if (publishing_) in.mqtt = publishing_->statusText();
    return in;
  });
  safety_ = std::make_unique<safety::SafetyControl>(lineSide, *link_, Com_ON_OFF, Securite, this);
  // The wheel diameter for the line's speed limits: handed over as the
  // operator changes it, never read from the field by the line thread.
  lineSide.setWheelDiameter(Diam_roue->ValueFloat());
  connect(Diam_roue, &instruments::TNumEdit::valueChanged, this, [this](double cm) { lineSide.setWheelDiameter(cm); });
  // Escape stops a controller that sends while the link is off.
  link_->controllerTalking = [this] { return lineSide.controllerTalkingWithLinkOff(monitor::LineMonitor::nowUs()); };
  connect(link_.get(), &link_control::LinkControl::stoppedOnReopen, this, [this](const QString& device) {
    lineMonitor.event(monitor::LineMonitor::eventSample(monitor::events::kLinkReset, device.toStdString(), monitor::LineMonitor::nowUs()));
  });
  connect(safety_.get(), &safety::SafetyControl::stateChanged, linkStatus_.get(), &monitor::LinkStatus::wake);
  connect(&ComPortT1, &SerialPort::openChanged, safety_.get(), [this](bool open) {
    if (!open) safety_->portClosed();
  });
  sequences::SequenceControls sc;
  sc.commands = {LedButton_T, LedButton_V, LedButton_C, Consigne_T, Avance_Phase, Phase_Rotor};
  sc.Com_ON_OFF = Com_ON_OFF;
  sc.Diam_roue = Diam_roue;
  sc.operatorCommands = commands_.get();
  sc.mode = &OperatingMode;
  sc.link = link_.get();
  sc.monitor = &lineMonitor;
  sc.recording = recording_.get();
  sc.safety = safety_.get();
  sc.port = &ComPortT1;
  sc.line = &lineSide;
  sequences_ = std::make_unique<sequences::SequenceControl>(sc, Sequence, this);
  safety_->runOwnsLink = [this] { return sequences_->runner().running(); };
  // A sequence's command does not wait for the receive tick's read.
  sequences_->runner().wakeUiThread = [this] { ComPortT1.wakeRead(); };
  connect(sequences_.get(), &sequences::SequenceControl::stateChanged, linkStatus_.get(), &monitor::LinkStatus::wake);
  publishing_ = std::make_unique<publish::PublishControl>(bench_, Enregistrement, this);
  connect(publishing_.get(), &publish::PublishControl::stateChanged, linkStatus_.get(), &monitor::LinkStatus::wake);
  // Recorded runs, looked at again, with the operator's wheel of the moment.
  runMenu_ = std::make_unique<runs::RunMenu>(Enregistrement, this, [this] { return Diam_roue->ValueFloat(); });
  runMenu_->showError = [this](const QString& message) { errorBox.show(message); };
  sequences_->openRun = [this](const QString& path) { runMenu_->open(path); };
  // How a run ended, beside its recording in "Enregistrement" > "Récents".
  connect(sequences_.get(), &sequences::SequenceControl::runEnded, this, [this](const QString& recording, const QString& outcome) {
    if (!recording.isEmpty()) runMenu_->noteOutcome(recording, outcome);
  });
  // A run's record goes to the broker when publishing, however it was started.
  sequences_->benchName = [this] {
    if (publish::Publisher* p = publishing_->publisher()) return p->config().bench;
    return QSysInfo::machineHostName().toStdString();
  };
  sequences_->onRecord = [this](const results::Record& r, const QString& recording) {
    publish::Publisher* p = publishing_->publisher();
    if (!archiver_) {
      if (p) p->publishResults(results::recordJson(r).toStdString());
      return;
    }
    // Kept in the outbox until the broker has it (queued before it is sent,
    // so that its acknowledgement finds it there).
    const QByteArray json = results::recordJson(r);
    archiver_->add({r, json, QFile::encodeName(recording).toStdString(), "", p != nullptr},
                   [panel = QPointer<sequences::SequenceControl>(sequences_.get())](const library::Archived& a) {
                     // To the application, which outlives the panel: the panel is
                     // looked at on its own thread.
                     realtime::post(qApp, [panel, a] { if (panel) panel->showArchived(a.ok, a.text); });
                   });
    if (p) p->publishRecord(r.runId, json.toStdString());
  };
  connect(link_.get(), &link_control::LinkControl::statusMessage, linkStatus_.get(), &monitor::LinkStatus::setNotice);
  connect(&bench_, &bench::BenchCore::portChanged, linkStatus_.get(), &monitor::LinkStatus::wake);
  connect(recording_.get(), &monitor::RecordingControl::recordingChanged, this, [this](bool on) {
    // Each recording written is one to look at again: "Récents".
    if (on) runMenu_->remember(QFile::decodeName(recording_->recorder().path().c_str()));
    linkStatus_->wake();
  });
  // The curves, with the operator's wheel diameter of the moment.
  windowFeed.addListener([this](const monitor::Sample& s) { trendModel_.add(s, Diam_roue->ValueFloat()); });
  // Setpoints typed as exact values, sent as the slides send them.
  connect(Consignes, &QAction::triggered, this, [this] {
    if (!setpoints_) {
      setpoints_ = new commands::SetpointsDialog({LedButton_T, LedButton_V, LedButton_C, Consigne_T, Avance_Phase, Phase_Rotor},
                                                 *commands_, OperatingMode, this);
      // Beside the console, never over its switch and setpoints.
      placement::place(setpoints_, this, setpoints_->sizeHint());
    }
    setpoints_->show();
    setpoints_->raise();
    setpoints_->activateWindow();
  });
  connect(Courbes, &QAction::triggered, this, [this] {
    trends::TrendsWindow& w = trendsWindow();
    w.show();
    w.raise();
    w.activateWindow();
  });
  // "?", last: the keys read from the actions that carry them.
  auto action = [this](const char* name) { return findChild<QAction*>(QString::fromLatin1(name)); };
  help_ = std::make_unique<HelpMenu>(
      menuBar(), this,
      std::vector<std::pair<QAction*, QString>>{
          {Courbes, QStringLiteral("Affichage : courbes de la liaison")},
          {Consignes, QStringLiteral("Commande : tension et avance tap\u00e9es (virgule d\u00e9cimale), envoy\u00e9es comme par les curseurs")},
          {action("startSequence"), QStringLiteral("S\u00e9quence : lancer celle choisie (sans s\u00e9quence choisie : en choisir une, sans la lancer)")},
          {action("stopSequence"), QStringLiteral("S\u00e9quence : arr\u00eater (la communication est coup\u00e9e)")},
          {runMenu_->openAction(), QStringLiteral("Ouvrir un enregistrement dans une fen\u00eatre")},
          {action("startRecording"), QStringLiteral("D\u00e9marrer l'enregistrement des trames")},
          {action("stopRecording"), QStringLiteral("Arr\u00eater l'enregistrement")},
      });
}

trends::TrendsWindow& TForm1::trendsWindow() {
  if (!trendsWindow_) {
    trendsWindow_ = std::make_unique<trends::TrendsWindow>(trendModel_, this);
    trendsWindow_->exportTitle = [this] {
      QString title = QStringLiteral("Courbes \u2014 %1").arg(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
      if (ComPortT1.isOpen()) title += QStringLiteral(" \u2014 port %1").arg(devicePathFor(ComPortT1.ComName()));
      return title;
    };
  }
  return *trendsWindow_;
}

QWidget* TForm1::control(const QString& name) const {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

template <class T>
T* TForm1::make(const char* name, QWidget* parent) {
  T* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  const Place& p = placeOf(name);
  w->setGeometry(p.geometry);
  byName_[QString::fromLatin1(name)] = w;
  return w;
}

void TForm1::build() {
  PortCOM1 = menuBar()->addMenu(QStringLiteral("Port COM"));
  PortCOM1->setObjectName(QStringLiteral("PortCOM1"));
  PortCOM1->setToolTipsVisible(true);
  COM11 = PortCOM1->addAction(QStringLiteral("COM1"));
  COM11->setObjectName(QStringLiteral("COM11"));
  COM21 = PortCOM1->addAction(QStringLiteral("COM2"));
  COM21->setObjectName(QStringLiteral("COM21"));
  Enregistrement = menuBar()->addMenu(QStringLiteral("Enregistrement"));
  Enregistrement->setObjectName(QStringLiteral("Enregistrement"));
  Affichage = menuBar()->addMenu(QStringLiteral("Affichage"));
  Affichage->setObjectName(QStringLiteral("Affichage"));
  Courbes = Affichage->addAction(QStringLiteral("Courbes"));
  Courbes->setObjectName(QStringLiteral("Courbes"));
  Courbes->setShortcut(QKeySequence(Qt::Key_F2));
  Commande = menuBar()->addMenu(QStringLiteral("Commande"));
  Commande->setObjectName(QStringLiteral("Commande"));
  Consignes = Commande->addAction(QStringLiteral("Consignes\u2026"));
  Consignes->setObjectName(QStringLiteral("Consignes"));
  Consignes->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  Securite = menuBar()->addMenu(QString::fromUtf8("S\u00e9curit\u00e9"));
  Securite->setObjectName(QStringLiteral("Securite"));
  Sequence = menuBar()->addMenu(QString::fromUtf8("S\u00e9quence"));
  Sequence->setObjectName(QStringLiteral("Sequence"));

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  setCentralWidget(client_);

  for (const GroupRow& g : groupRows()) {
    auto* box = new QGroupBox(g.caption, client_);
    box->setObjectName(QString::fromLatin1(g.name));
    box->setFont(pixelFont("MS Sans Serif", 16, true));
    box->setGeometry(g.geometry);
    groups_[QString::fromLatin1(g.name)] = box;
    byName_[box->objectName()] = box;
  }
  auto parentOf = [this](const char* group) -> QWidget* {
    return *group ? static_cast<QWidget*>(groups_.at(QString::fromLatin1(group))) : client_;
  };

  for (const TextRow& t : textRows()) {
    QWidget* w = nullptr;
    if (t.kind == TextRow::Memo) {
      auto* e = new QLineEdit(t.text, parentOf(t.group));
      e->setGeometry(t.geometry);
      w = e;
    } else {
      auto* l = new QLabel(t.text, parentOf(t.group));
      if (t.kind == TextRow::BorderedText) {
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
        l->setLineWidth(1);
        l->setGeometry(t.geometry);
      } else {
        l->setFont(pixelFont("MS Sans Serif", t.pixels));
        l->adjustSize();
        l->move(t.rightEdge >= 0 ? t.rightEdge - l->width() : t.geometry.left(), t.geometry.top());
      }
      w = l;
    }
    w->setObjectName(QString::fromLatin1(t.name));
    byName_[w->objectName()] = w;
  }
  auto memo = [this](const char* name) { return static_cast<QLineEdit*>(byName_.at(QString::fromLatin1(name))); };
  Indice_mod = memo("Indice_mod");
  Frequence = memo("Frequence");
  Inc_Phase = memo("Inc_Phase");
  Offset_angle = memo("Offset_angle");
  Temp_Mot = memo("Temp_Mot");
  Temp_Batt = memo("Temp_Batt");

  for (const TitleRow& t : titleRows()) {
    auto* l = new TRotLabel(t.caption, parentOf(t.group));
    l->setObjectName(QString::fromLatin1(t.name));
    l->setGeometry(t.geometry);
    byName_[l->objectName()] = l;
  }

  Com_ON_OFF = make<TLedButton>("Com_ON_OFF", client_);
  setUpCommButton(*Com_ON_OFF);
  QWidget* consignes = parentOf("GroupBoxConsignes");
  LedButton_T = make<TLedButton>("LedButton_T", consignes);
  LedButton_V = make<TLedButton>("LedButton_V", consignes);
  LedButton_C = make<TLedButton>("LedButton_C", consignes);
  for (TLedButton* b : {LedButton_T, LedButton_V, LedButton_C}) setUpModeButton(*b);
  TPotiSlide** slides[] = {&Consigne_T, &Consigne_V, &Consigne_C};
  for (std::size_t i = 0; i < setpointRows().size(); ++i) {
    const SetpointRow& row = setpointRows()[i];
    auto* s = new TPotiSlide(consignes);
    s->setObjectName(QString::fromLatin1(row.name));
    s->setGeometry(row.geometry);
    setUpSetpoint(*s, row);
    byName_[s->objectName()] = s;
    *slides[i] = s;
  }

  QWidget* batterie = parentOf("GroupBoxBatterie");
  Batt_V = make<TMeterPanelV>("Batt_V", batterie);
  Batt_V->setSettings(batteryVoltageMeter());
  Batt_V->setValue(kBatteryVoltageStart);
  Batt_I = make<TMeterPanelV>("Batt_I", batterie);
  Batt_I->setSettings(batteryCurrentMeter());
  Batt_I->setValue(kBatteryCurrentStart);

  QWidget* moteur = parentOf("GroupBoxMoteur");
  TMeter120** phases[] = {&I_Phase_A, &I_Phase_B, &I_Phase_C};
  const char* phaseNames[] = {"I_Phase_A", "I_Phase_B", "I_Phase_C"};
  for (int i = 0; i < 3; ++i) {
    *phases[i] = make<TMeter120>(phaseNames[i], moteur);
    (*phases[i])->setSettings(phaseCurrentMeter());
    (*phases[i])->setValue(kPhaseCurrentStart);
  }
  Phase_Rotor = make<TMeter360>("Phase_Rotor", moteur);
  Phase_Rotor->setSettings(rotorPhaseDial());
  Vitesse = make<TMeter270>("Vitesse", moteur);
  Vitesse->setSettings(speedMeter());
  Avance_Phase = make<TSlider>("Avance_Phase", moteur);
  setUpPhaseAdvance(*Avance_Phase);
  // The switch and the setpoints stay in sight: the console's other windows open elsewhere.
  for (QWidget* w : {static_cast<QWidget*>(Com_ON_OFF), consignes, static_cast<QWidget*>(Avance_Phase)}) placement::markKept(w);

  QWidget* parametres = parentOf("GroupBoxParametres");
  TNumEdit** fields[] = {&Diam_roue, &Correcteur_P, &Correcteur_I, &Correcteur_D};
  for (std::size_t i = 0; i < numericRows().size(); ++i) {
    const NumericRow& row = numericRows()[i];
    auto* e = new TNumEdit(parametres);
    e->setObjectName(QString::fromLatin1(row.name));
    e->setGeometry(row.geometry);
    setUpNumeric(*e, row);
    byName_[e->objectName()] = e;
    *fields[i] = e;
  }
  Buf_RXD_gauge = make<TGaugeGp>("Buf_RXD_gauge", parametres);
  Buf_RXD_gauge->setSettings(rxQueueGauge());
}

void TForm1::bindTelemetry() {
  auto text = [](QLineEdit* e) {
    return [e](const std::string& t) { e->setText(QString::fromStdString(t)); };
  };
  targets_.setRotorPointer1 = [this](double v) { Phase_Rotor->setValue1(v); };
  targets_.setRotorPointer2 = [this](double v) { Phase_Rotor->setValue2(v); };
  targets_.setSpeed = [this](double v) { Vitesse->setValue(v); };
  targets_.setFrequencyText = text(Frequence);
  targets_.setIndexText = text(Indice_mod);
  targets_.setIncrementText = text(Inc_Phase);
  targets_.setOffsetText = text(Offset_angle);
  targets_.setBatteryVoltage = [this](double v) { Batt_V->setValue(v); };
  targets_.setBatteryCurrent = [this](double v) { Batt_I->setValue(v); };
  targets_.setQueueFill = [this](double v) { Buf_RXD_gauge->setValue(v); };
  targets_.wheelDiameter = [this] { return Diam_roue->ValueFloat(); };
  targets_.phaseAdvance = [this] { return Avance_Phase->Value(); };
}

}  // namespace ui
