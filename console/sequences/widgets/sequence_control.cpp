#include "sequence_control.h"
#include "handoff.h"
#include "console_settings.h"
#include "export_file.h"

#include "count_text.h"
#include "file_dialog.h"
#include "placement.h"
#include "run.h"
#include "run_report.h"
#include "run_results.h"
#include "trends_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QVBoxLayout>
#include <cstdio>

namespace sequences {

namespace {

// The recording's rows (its times, port, marks and trips) with what the run
// knows first-hand over them.
results::Record overRecording(results::Record r, const results::Record& known) {
  r.runId = known.runId;
  r.attempt = known.attempt;
  r.serial = known.serial;
  r.part = known.part;
  r.firmware = known.firmware;
  r.operatorName = known.operatorName;
  r.script = known.script;
  r.scriptSha256 = known.scriptSha256;
  r.bench = known.bench;
  r.outcome = known.outcome;
  r.endText = known.endText;
  // The trip as its row says it (the record rebuilt from the recording alone
  // says the same), else as the run saw it.
  if (r.tripText.empty()) r.tripText = known.tripText;
  r.measurements = known.measurements;
  r.points = known.points;
  r.limits = known.limits;
  return r;
}

const char* const kRecentKey = "sequences/recent";
const char* const kPartKey = "unit/part";
const char* const kFirmwareKey = "unit/firmware";
const char* const kOperatorKey = "unit/operator";


// A left click as the operator makes it, through the control's own events.
void click(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

QString clockText(qint64 ms) {
  const qint64 s = ms / 1000;
  return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                   : QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

SequenceActions SequenceControl::actions() {
  SequenceActions a;
  const SequenceControls c = c_;
  a.link = [c](bool on) -> QString {
    if (c.Com_ON_OFF->Down() == on) return {};
    click(c.Com_ON_OFF);
    if (on && !c.Com_ON_OFF->Down()) return QStringLiteral("link(true): no port is open");
    return {};
  };
  a.mode = [c](const QString& name) -> QString {
    const commands::OperatingMode m = *c.mode;
    instruments::TLedButton* T = c.commands.LedButton_T;
    if (name == QLatin1String("voltage")) {
      if (!(m == wire::ModeVoltage && T->Down())) click(T);
    } else if (name == QLatin1String("speed")) {
      if (m != wire::ModeSpeed) click(c.commands.LedButton_V);
    } else if (name == QLatin1String("torque")) {
      if (m != wire::ModeTorque) click(c.commands.LedButton_C);
    } else if (name == QLatin1String("idle")) {
      if (m == wire::ModeVoltage || m == wire::ModeSpeed || m == wire::ModeTorque) {
        // Speed and torque buttons come back to idle only through the voltage button.
        if (!T->Down()) click(T);
        click(T);
      }
    } else {
      return QStringLiteral("mode(\"%1\"): the modes are voltage, speed, torque and idle").arg(name);
    }
    return {};
  };
  a.voltage = [c](double v) -> QString {
    if (*c.mode != wire::ModeVoltage) return QStringLiteral("voltage(%1): only in voltage mode").arg(v);
    c.commands.Consigne_T->setValue(v);
    c.operatorCommands->Consigne_TChanging();
    return {};
  };
  a.placeVoltage = [c](double v) -> QString {
    c.commands.Consigne_T->setValue(v);
    return {};
  };
  a.voltageNow = [c] { return c.commands.Consigne_T->Value(); };
  a.sent = [c] {
    SequenceActions::Sent s;
    if (!c.line) return s;
    // The setpoints the script asked for before are on the wire first (a
    // frame's time each, at most).
    if (c.port) c.port->waitWritten(std::chrono::milliseconds(200));
    const line::LineSide::WireSetpoints w = c.line->setpointsOnWire();
    s.mode = w.mode;
    s.volts = w.voltage;
    s.degrees = w.advance;
    return s;
  };
  // Called on the runner's thread: the slide's scale taken here, once, on the
  // window's thread (it never changes), never read from the widget there.
  a.voltageWord = [end = c.commands.Consigne_T->ValueEnd](double v) {
    return static_cast<int>(commands::OperatorCommands::voltageWord(v, end));
  };
  a.ranges.voltageLow = c.commands.Consigne_T->ValueStart;
  a.ranges.voltageHigh = c.commands.Consigne_T->ValueEnd;
  a.ranges.advanceLow = c.commands.Avance_Phase->ValueMin;
  a.ranges.advanceHigh = c.commands.Avance_Phase->ValueMax;
  a.voltageWrittenUs = [c] {
    if (!c.line) return std::vector<std::int64_t>{};
    if (c.port) c.port->waitWritten(std::chrono::milliseconds(200));
    return c.line->voltageSetpointTimesUs();
  };
  a.advance = [c](double deg) -> QString {
    c.commands.Avance_Phase->setValue(deg);
    c.operatorCommands->Avance_PhaseChanging();
    c.operatorCommands->Avance_PhaseChanged();
    return {};
  };
  a.addLimit = [c](const safety::Limit& l) { c.safety->addExtra(l); };
  a.clearLimits = [c] { c.safety->clearExtra(); };
  a.limitsInForce = [c] { return c.safety ? c.safety->limitsInForce() : std::vector<std::string>{}; };
  // A script's setpoints may come faster than the line carries them: the
  // newest of each kind goes out next, never a backlog behind which a stop
  // would wait.
  if (c.port)
    for (std::function<QString(double)>* f : {&a.voltage, &a.advance}) {
      *f = [c, inner = *f](double v) {
        SerialPort::CoalesceScope merge(*c.port);
        return inner(v);
      };
    }
  a.linkOn = [c] { return c.Com_ON_OFF->Down(); };
  // The switch-off frame on the wire before the run's next row (its end).
  a.stopLink = [c] {
    c.link->stopLink();
    if (c.port) c.port->waitWritten(std::chrono::milliseconds(100));
  };
  // Read on the line thread: the value the window handed the line side.
  a.wheelDiameter = [c] { return c.line ? c.line->wheelDiameter() : 70.0; };
  return a;
}

SequenceControl::SequenceControl(const SequenceControls& controls, QMenu* menu, QWidget* window)
    : QObject(window), c_(controls), window_(window) {
  runner_ = std::make_unique<SequenceRunner>(*c_.monitor, actions());
  open_ = menu->addAction(QStringLiteral("Ouvrir\u2026"));
  open_->setObjectName(QStringLiteral("openSequence"));
  recent_ = new recent::RecentFiles(menu, QStringLiteral("recentSequences"), QString::fromLatin1(kRecentKey),
                                    [this](const QString& f) { choose(f); });
  start_ = menu->addAction(QStringLiteral("Lancer"));
  start_->setObjectName(QStringLiteral("startSequence"));
  start_->setShortcut(QKeySequence(Qt::Key_F5));
  stop_ = menu->addAction(QStringLiteral("Arr\u00eater"));
  stop_->setObjectName(QStringLiteral("stopSequence"));
  stop_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
  // In the folder of the script last chosen (or of the newest recent one),
  // when that folder is still there.
  chooseFile = [this, window] {
    const QStringList recent = recent_->files();
    const QString last = !chosen_.isEmpty() ? chosen_ : recent.isEmpty() ? QString() : recent.first();
    const QString folder = last.isEmpty() ? QString() : QFileInfo(last).absolutePath();
    return placement::askFile(window, QStringLiteral("Ouvrir une s\u00e9quence"), QFileInfo(folder).isDir() ? folder : QString(),
                              QStringLiteral("S\u00e9quences (*.js)"), placement::FileChoice::Open);
  };
  connect(open_, &QAction::triggered, this, [this] {
    const QString f = chooseFile();
    if (f.isEmpty()) return;
    choose(f);
  });
  // Choosing a script only loads it: running it is a second, deliberate
  // action (F5 again, or "Lancer").
  connect(start_, &QAction::triggered, this, [this] {
    if (chosen_.isEmpty()) {
      open_->trigger();
      return;
    }
    QString why;
    if (!run(chosen_, &why)) error_->setText(why);
    showPanel();
  });
  connect(stop_, &QAction::triggered, this, [this] { runner_->stop(RunEnd::Stopped); });
  openRun = [](const QString&) {};
  showFolder = [](const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
  };

  panel_ = new QWidget(window, Qt::Window);
  panel_->setObjectName(QStringLiteral("SequencePanel"));
  panel_->setWindowTitle(QStringLiteral("S\u00e9quence \u2014 Brenvik"));
  auto* form = new QFormLayout;
  // The unit under test: a scanner types the serial and presses Enter.
  serial_ = new QLineEdit;
  serial_->setObjectName(QStringLiteral("unitSerial"));
  serial_->setPlaceholderText(QStringLiteral("numéro de série (Entrée lance la séquence)"));
  part_ = new QLineEdit;
  part_->setObjectName(QStringLiteral("unitPart"));
  firmware_ = new QLineEdit;
  firmware_->setObjectName(QStringLiteral("unitFirmware"));
  operator_ = new QLineEdit;
  operator_->setObjectName(QStringLiteral("unitOperator"));
  for (QLineEdit* e : {serial_, part_, firmware_, operator_}) e->setMaxLength(kMaxFirmwareChars);
  {
    QSettings s = settings::console();
    part_->setText(s.value(QLatin1String(kPartKey)).toString());
    firmware_->setText(s.value(QLatin1String(kFirmwareKey)).toString());
    operator_->setText(s.value(QLatin1String(kOperatorKey)).toString());
  }
  // Remembered as the operator commits them.
  for (const auto& [edit, key] : {std::pair{part_, kPartKey}, std::pair{firmware_, kFirmwareKey}, std::pair{operator_, kOperatorKey}})
    connect(edit, &QLineEdit::editingFinished, this, [edit = edit, key = key] {
      settings::console().setValue(QLatin1String(key), edit->text().trimmed());
    });
  connect(serial_, &QLineEdit::returnPressed, this, [this] {
    if (runner_->running() || serial_->text().trimmed().isEmpty()) return;
    start_->trigger();
    // The next scan replaces this serial.
    serial_->selectAll();
  });
  form->addRow(QStringLiteral("Pièce :"), serial_);
  form->addRow(QStringLiteral("Référence :"), part_);
  form->addRow(QStringLiteral("Firmware :"), firmware_);
  form->addRow(QStringLiteral("Opérateur :"), operator_);
  file_ = new QLabel;
  state_ = new QLabel;
  state_->setWordWrap(true);
  elapsed_ = new QLabel;
  mark_ = new QLabel;
  mark_->setWordWrap(true);
  error_ = new QLabel;
  error_->setStyleSheet(QStringLiteral("color: red"));
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  for (QLabel* l : {file_, state_, mark_}) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  record_ = new QLabel;
  record_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  record_->setWordWrap(true);
  openRecord_ = new QPushButton(QStringLiteral("Ouvrir"));
  openRecord_->setObjectName(QStringLiteral("openRunRecording"));
  openRecord_->setToolTip(QStringLiteral("Ouvrir l'enregistrement dans une fen\u00eatre"));
  showFolder_ = new QPushButton(QStringLiteral("Dossier"));
  showFolder_->setObjectName(QStringLiteral("showRunFolder"));
  showFolder_->setToolTip(QStringLiteral("Afficher le dossier de l'enregistrement"));
  connect(openRecord_, &QPushButton::clicked, this, [this] { openRun(runRecording_); });
  connect(showFolder_, &QPushButton::clicked, this, [this] { showFolder(runRecording_); });
  // The name on a line of its own, the buttons under it: a narrow panel
  // still shows most of the name.
  auto* recordRow = new QVBoxLayout;
  recordRow->addWidget(record_);
  auto* recordButtons = new QHBoxLayout;
  recordButtons->addStretch(1);
  recordButtons->addWidget(openRecord_);
  recordButtons->addWidget(showFolder_);
  recordRow->addLayout(recordButtons);
  record_->setWordWrap(false);
  record_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  form->addRow(QStringLiteral("Fichier :"), file_);
  form->addRow(QStringLiteral("\u00c9tat :"), state_);
  form->addRow(QStringLiteral("Dur\u00e9e :"), elapsed_);
  form->addRow(QStringLiteral("Rep\u00e8re :"), mark_);
  form->addRow(QStringLiteral("Enregistrement :"), recordRow);
  // Where the last report went, with a button that opens it.
  reportWritten_ = new QLabel;
  reportWritten_->setObjectName(QStringLiteral("reportWritten"));
  reportWritten_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  reportWritten_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  openReport_ = new QPushButton(QStringLiteral("Ouvrir"));
  openReport_->setObjectName(QStringLiteral("openReport"));
  openReport_->setToolTip(QStringLiteral("Ouvrir le rapport dans le navigateur"));
  openReport = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  connect(openReport_, &QPushButton::clicked, this, [this] { openReport(reportPath_); });
  auto* reportRow = new QHBoxLayout;
  reportRow->addWidget(reportWritten_, 1);
  reportRow->addWidget(openReport_);
  form->addRow(QStringLiteral("Rapport :"), reportRow);
  showReport({});
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  log_->setMaximumBlockCount(2000);
  runButton_ = new QPushButton(QStringLiteral("Lancer"));
  runButton_->setObjectName(QStringLiteral("runSequenceButton"));
  runButton_->setToolTip(QStringLiteral("Lancer la s\u00e9quence (F5)"));
  stopButton_ = new QPushButton(QStringLiteral("Arr\u00eater"));
  stopButton_->setObjectName(QStringLiteral("stopSequenceButton"));
  stopButton_->setToolTip(QStringLiteral("Arr\u00eater la s\u00e9quence et couper la communication (Maj+F5, \u00c9chap)"));
  connect(runButton_, &QPushButton::clicked, start_, &QAction::trigger);
  reportButton_ = new QPushButton(QStringLiteral("Rapport\u2026"));
  reportButton_->setObjectName(QStringLiteral("reportButton"));
  reportButton_->setToolTip(QStringLiteral("\u00c9crire le rapport HTML de la derni\u00e8re ex\u00e9cution"));
  chooseReportFile = [this](const QString& proposed) {
    return placement::askFile(panel_, QStringLiteral("Rapport"), proposed, QStringLiteral("Pages HTML (*.html)"),
                              placement::FileChoice::Save);
  };
  connect(reportButton_, &QPushButton::clicked, this, [this] {
    QString base = runRecording_;
    if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) base.chop(4);
    const QString path = chooseReportFile(base + QStringLiteral("-rapport.html"));
    if (path.isEmpty()) return;
    const QString why = writeReport(path);
    if (!why.isEmpty()) {
      error_->setText(why);
      return;
    }
    showReport(path);
  });
  connect(stopButton_, &QPushButton::clicked, stop_, &QAction::trigger);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(runButton_);
  buttons->addWidget(stopButton_);
  buttons->addWidget(reportButton_);
  buttons->addStretch(1);
  // The run's checks as they come, its points counted, and its outcome.
  checks_ = new QTableWidget(0, 4);
  checks_->setObjectName(QStringLiteral("checks"));
  checks_->setHorizontalHeaderLabels({QStringLiteral("Mesure"), QStringLiteral("Moyenne"), QStringLiteral("Bornes"), QString()});
  checks_->verticalHeader()->hide();
  checks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  checks_->setSelectionMode(QAbstractItemView::NoSelection);
  checks_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < 4; ++c) checks_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  checks_->setMaximumHeight(150);
  outcome_ = new QLabel;
  outcome_->setObjectName(QStringLiteral("outcome"));
  outcome_->setWordWrap(true);
  archived_ = new QLabel;
  archived_->setObjectName(QStringLiteral("archived"));
  archived_->setWordWrap(true);
  auto* box = new QVBoxLayout(panel_);
  box->addLayout(form);
  box->addLayout(buttons);
  box->addWidget(checks_);
  box->addWidget(outcome_);
  box->addWidget(archived_);
  box->addWidget(log_, 1);
  box->addWidget(error_);
  panel_->setMinimumSize(340, 420);
  panel_->resize(480, 560);

  runner_->onLogLine = [this](const QString& text) {
    if (!logToStdout) return;
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
  };
  connect(runner_.get(), &SequenceRunner::finished, this, [this](RunEnd end) {
    tick_.stop();
    takeRunNews();
    if (end == RunEnd::ScriptError)
      error_->setText(runner_->errorLine() > 0
                          ? QStringLiteral("Ligne %1 : %2").arg(runner_->errorLine()).arg(runner_->errorMessage())
                          : runner_->errorMessage());
    // Why it ended, in the operator's words: a trip names its limit.
    endReason_ = endText(end);
    if (end == RunEnd::SafetyTrip && c_.safety && !c_.safety->tripText().isEmpty()) endReason_ = c_.safety->tripText();
    if (startedRecording_) c_.recording->stop();
    startedRecording_ = false;
    trip_ = c_.safety ? c_.safety->tripText() : QString();
    showPanelState();
    emit stateChanged();
    // What the run knows first-hand, taken now, before another run can start.
    const results::Record known = runKnowledge();
    // How it ended, beside the script in "Récents" and beside its recording.
    const QString word = QString::fromStdString(results::outcomeWord(results::outcomeName(known.outcome)));
    recent_->note(runner_->file(), word);
    emit runEnded(runRecording_, word);
    // A recording that goes on (not the run's own, closed above): its rows
    // up to the sequence's last are in the file before it is read.
    monitor::Recorder* going = c_.recording->recorder().recording() ? &c_.recording->recorder() : nullptr;
    runRows_ = going ? going->rowsAdded() : 0;
    lossAtEnd_ = recordingLoss();
    if (onRecord) {
      // Read away from the window.
      const std::string path = QFile::encodeName(runRecording_).toStdString();
      const std::uint64_t upTo = runRows_;
      const RecordingLoss loss = lossAtEnd_;
      if (recordRead_.valid()) recordRead_.wait();
      recordRead_ = std::async(std::launch::async, [this, known, path, going, upTo, loss] {
        if (going) going->awaitRows(upTo, std::chrono::seconds(3));
        std::string unread;
        results::Record r = overRecording(runs::recordOf(path, &unread), known);
        results::recordingFailed(r, loss.why, loss.rows);
        {
          std::lock_guard<std::mutex> lock(pendingMutex_);
          pendingRecord_.emplace(r, QFile::decodeName(path.c_str()));
        }
        realtime::post(this, [this] { deliverRecord(); });
      });
    }
  });
  tick_.setInterval(250);
  // What the run holds is taken on this clock, a few times a second, however
  // fast the script emits it.
  connect(&tick_, &QTimer::timeout, this, [this] {
    takeRunNews();
    showPanelState();
    emit stateChanged();
  });
  showPanelState();
  qApp->installEventFilter(this);
}

void SequenceControl::deliverRecord() {
  std::optional<std::pair<results::Record, QString>> r;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    r.swap(pendingRecord_);
  }
  if (r && onRecord) onRecord(r->first, r->second);
}

void SequenceControl::deliverPendingRecord() {
  if (recordRead_.valid()) recordRead_.wait();
  // Here and now, not when its hand-over comes (which then finds nothing).
  deliverRecord();
}

SequenceControl::~SequenceControl() {
  qApp->removeEventFilter(this);
  if (recordRead_.valid()) recordRead_.wait();
}

bool SequenceControl::run(const QString& file, QString* why) {
  if (runner_->running()) {
    if (why) *why = QStringLiteral("a sequence is already running");
    return false;
  }
  if (!QFileInfo(file).isReadable()) {
    if (why) *why = QStringLiteral("cannot read %1").arg(file);
    return false;
  }
  chosen_ = file;
  ownRecording_.clear();
  if (!c_.recording->recorder().recording()) {
    const QString folder = settings::console().value(settings::kRecordingFolder, QDir::homePath()).toString();
    const QString name = QStringLiteral("%1-%2.csv")
                             .arg(QFileInfo(file).completeBaseName(),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QDir(folder).filePath(name);
    QString written;
    const QString failed = c_.recording->startNew(path, &written);
    if (!failed.isEmpty()) {
      if (why) *why = QStringLiteral("cannot record to %1: %2").arg(path, failed);
      return false;
    }
    ownRecording_ = written;
    startedRecording_ = true;
  }
  runRecording_ = ownRecording_.isEmpty() ? QFile::decodeName(c_.recording->recorder().path().c_str()) : ownRecording_;
  log_->clear();
  error_->clear();
  endReason_.clear();
  showReport({});
  lossAtEnd_ = {};
  checks_->setRowCount(0);
  shownChecks_ = 0;
  logDroppedShown_ = 0;
  RunIdentity identity;
  identity.bench = benchName ? benchName() : std::string();
  const Unit u = unit();
  identity.serial = u.serial.toStdString();
  identity.part = u.part.toStdString();
  identity.firmware = u.firmware.toStdString();
  identity.operatorName = u.operatorName.toStdString();
  if (!identity.serial.empty())
    identity.attempt = 1 + (attemptsBefore ? attemptsBefore(QFileInfo(file).fileName().toStdString(), identity.serial) : 0);
  runner_->setIdentity(identity);
  archived_->clear();
  if (!runner_->start(file, why)) {
    runRecording_.clear();
    if (startedRecording_) c_.recording->stop();
    startedRecording_ = false;
    return false;
  }
  recent_->add(file);
  ran_ = true;
  tick_.start();
  showPanelState();
  emit stateChanged();
  return true;
}

QString SequenceControl::statusText() const {
  if (!runner_->running()) return {};
  QString t = QStringLiteral("S\u00e9quence : %1 %2").arg(QFileInfo(runner_->file()).fileName(), clockText(runner_->elapsedMs()));
  if (!runner_->lastMark().isEmpty()) t += QStringLiteral(" \u2014 ") + runner_->lastMark();
  return t;
}

void SequenceControl::choose(const QString& file) {
  chosen_ = file;
  recent_->add(file);
  // Another script: nothing of the last run stays in the panel.
  if (!runner_->running()) {
    ran_ = false;
    runRecording_.clear();
    endReason_.clear();
    log_->clear();
    error_->clear();
    checks_->setRowCount(0);
    shownChecks_ = 0;
  }
  showPanelState();
  showPanel();
}

SequenceControl::Unit SequenceControl::unit() const {
  // Printable text only: a scanner's stray control characters are not a serial.
  const auto clean = [](const QLineEdit* e) {
    QString t = e->text();
    t.removeIf([](QChar c) { return !c.isPrint(); });
    return t.trimmed();
  };
  return {clean(serial_), clean(part_), clean(firmware_), clean(operator_)};
}

void SequenceControl::setUnit(const Unit& u) {
  serial_->setText(u.serial);
  part_->setText(u.part);
  firmware_->setText(u.firmware);
  operator_->setText(u.operatorName);
}

void SequenceControl::showArchived(bool archived, const QString& text) {
  archived_->setText(text);
  archived_->setStyleSheet(archived ? QString() : QStringLiteral("color: #b00000; font-weight: bold"));
}

void SequenceControl::showReport(const QString& path) {
  reportPath_ = path;
  reportWritten_->setText(path.isEmpty() ? QStringLiteral("\u2014")
                                         : QStringLiteral("\u00e9crit : %1").arg(QFileInfo(path).fileName()));
  reportWritten_->setToolTip(path);
  openReport_->setEnabled(!path.isEmpty());
}

results::Record SequenceControl::lastRecord() const {
  std::string unread;
  results::Record r = overRecording(runs::recordOf(QFile::encodeName(runRecording_).toStdString(), &unread), runKnowledge());
  const RecordingLoss loss = recordingLoss();
  results::recordingFailed(r, loss.why, loss.rows);
  return r;
}

SequenceControl::RecordingLoss SequenceControl::recordingLoss() const {
  const monitor::Recorder& rec = c_.recording->recorder();
  if (runRecording_.isEmpty() || QFile::decodeName(rec.path().c_str()) != runRecording_) return lossAtEnd_;
  RecordingLoss loss;
  loss.why = c_.recording->lastFailure().toStdString();
  // While it goes on and has not failed, rows not yet written are on their way.
  if (!rec.recording() || !loss.why.empty()) loss.rows = rec.rowsLost();
  return loss;
}

results::Record SequenceControl::runKnowledge() const {
  results::Record r;
  r.script = QFileInfo(runner_->file()).fileName().toStdString();
  r.scriptSha256 = runner_->scriptSha256().toStdString();
  const RunIdentity id = runner_->identity();
  r.runId = runner_->runId();
  r.attempt = id.attempt;
  r.serial = id.serial;
  r.part = id.part;
  r.firmware = id.firmware;
  r.operatorName = id.operatorName;
  r.bench = id.bench;
  r.outcome = runner_->outcome();
  r.endText = runner_->endDescription().toStdString();
  r.tripText = trip_.toStdString();
  r.measurements = runner_->measurements();
  r.points = runner_->points();
  r.limits = runner_->limitsOfRun();
  return r;
}

QString SequenceControl::writeReport(const QString& path) const {
  if (const QString problem = files::exportTargetProblem(path); !problem.isEmpty())
    return QStringLiteral("Rapport non \u00e9crit dans %1 : %2").arg(path, problem);  // before reading anything
  // Asked at once after a run inside a recording under way: its last rows first.
  if (c_.recording->recorder().recording()) c_.recording->recorder().awaitRows(runRows_, std::chrono::seconds(3));
  const double wheel = c_.Diam_roue ? c_.Diam_roue->ValueFloat() : 70.0;
  const std::unique_ptr<runs::Run> run = runs::loadRun(QFile::encodeName(runRecording_).toStdString(), wheel);
  const QString failed = files::writeExport(path, runs::htmlReport(*run, lastRecord(), wheel));
  return failed.isEmpty() ? QString() : QStringLiteral("Rapport non \u00e9crit dans %1 : %2").arg(path, failed);
}

void SequenceControl::takeRunNews() {
  std::size_t dropped = 0;
  const QStringList lines = runner_->takeLog(&dropped);
  if (dropped > logDroppedShown_) {
    log_->appendPlainText(QStringLiteral("… %1 %2").arg(dropped - logDroppedShown_).arg(
        dropped - logDroppedShown_ == 1 ? QStringLiteral("ligne non affichée") : QStringLiteral("lignes non affichées")));
    logDroppedShown_ = dropped;
  }
  if (!lines.isEmpty()) log_->appendPlainText(lines.join(QLatin1Char('\n')));
  const std::vector<results::Measurement> fresh = runner_->measurementsFrom(shownChecks_);
  if (fresh.empty()) return;
  shownChecks_ += fresh.size();
  checks_->setUpdatesEnabled(false);
  for (const results::Measurement& m : fresh) {
    const int r = checks_->rowCount();
    checks_->insertRow(r);
    const QString unit = m.unit.empty() ? QString() : QStringLiteral(" ") + QString::fromStdString(m.unit);
    const auto bound = [](const std::optional<double>& b) { return b ? QString::number(*b, 'g', 6) : QString(); };
    checks_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(m.name)));
    checks_->setItem(r, 1, new QTableWidgetItem(m.stats.n ? QString::number(m.stats.mean, 'f', 2) + unit : QStringLiteral("—")));
    checks_->setItem(r, 2, new QTableWidgetItem(m.checked ? bound(m.low) + QStringLiteral("..") + bound(m.high) + unit : QString()));
    auto* mark = new QTableWidgetItem(!m.checked ? QString() : m.pass ? QStringLiteral("✔") : QStringLiteral("✘"));
    mark->setForeground(m.pass ? QColor(0x00, 0x80, 0x00) : QColor(0xC0, 0x00, 0x00));
    if (!m.why.empty()) mark->setToolTip(QString::fromStdString(m.why));
    checks_->setItem(r, 3, mark);
  }
  checks_->setUpdatesEnabled(true);
  checks_->scrollToBottom();
}

void SequenceControl::endRun() {
  if (runner_->running()) runner_->finishNow(RunEnd::Stopped);
}

void SequenceControl::showPanel() {
  if (!panelPlaced_) {
    // Beside the console when there is room, never over its setpoints.
    panelPlaced_ = true;
    placement::markLive(panel_);  // a run's live checks: other windows keep off it
    placement::place(panel_, window_, QSize(480, 560));
  }
  panel_->show();
  panel_->raise();
}

void SequenceControl::showPanelState() {
  file_->setText(chosen_.isEmpty() ? QStringLiteral("(aucune)") : chosen_);
  const bool running = runner_->running();
  state_->setText(running ? QStringLiteral("en cours")
                          : (!ran_ ? (chosen_.isEmpty() ? QStringLiteral("aucune s\u00e9quence choisie")
                                                        : QStringLiteral("pr\u00eate (F5 ou \u00ab Lancer \u00bb)"))
                                   : endReason_));
  state_->setStyleSheet(!running && ran_ && runner_->end() != RunEnd::Finished ? QStringLiteral("color: #b00000")
                                                                               : QString());
  elapsed_->setText(ran_ ? clockText(runner_->elapsedMs()) : clockText(0));
  mark_->setText(ran_ ? runner_->lastMark() : QString());
  showRecordName();
  // The outcome in words and colour once ended; the counts while it runs.
  const SequenceRunner::Counts n = runner_->counts();
  const QString counts = QStringLiteral("%1 (%2 dans les bornes), %3")
                             .arg(QString::fromStdString(monitor::countText(static_cast<std::uint64_t>(n.checks), "contr\u00f4le", "contr\u00f4les")))
                             .arg(n.inside)
                             .arg(QString::fromStdString(monitor::countText(static_cast<std::uint64_t>(n.points), "point", "points")));
  if (!ran_) {
    outcome_->clear();
    outcome_->setStyleSheet(QString());
  } else if (running) {
    outcome_->setText(counts);
    outcome_->setStyleSheet(QString());
  } else {
    const results::Outcome o = runner_->outcome();
    const QString word = o == results::Outcome::Passed   ? QStringLiteral("R\u00c9USSI")
                         : o == results::Outcome::Failed ? QStringLiteral("\u00c9CHEC")
                         : o == results::Outcome::Aborted ? QStringLiteral("INTERROMPU")
                                                          : QStringLiteral("ERREUR");
    outcome_->setText(QStringLiteral("%1 \u2014 %2").arg(word, counts));
    outcome_->setStyleSheet(o == results::Outcome::Passed ? QStringLiteral("color: white; background: #2e7d32; font-weight: bold; padding: 3px")
                                                          : QStringLiteral("color: white; background: #c62828; font-weight: bold; padding: 3px"));
  }
  record_->setToolTip(runRecording_);
  openRecord_->setEnabled(!runRecording_.isEmpty() && !running);
  showFolder_->setEnabled(!runRecording_.isEmpty());
  start_->setEnabled(!running);
  stop_->setEnabled(running);
  runButton_->setEnabled(!running && !chosen_.isEmpty());
  reportButton_->setEnabled(!running && ran_ && !runRecording_.isEmpty());
  stopButton_->setEnabled(running);
}

void SequenceControl::showRecordName() {
  // The file's name, shortened in its middle when the panel is narrow (its
  // whole path in the tooltip).
  const QString name = runRecording_.isEmpty() ? QStringLiteral("\u2014") : QFileInfo(runRecording_).fileName();
  record_->setText(record_->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(record_->width(), 40)));
}

bool SequenceControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == record_ && event->type() == QEvent::Resize) showRecordName();
  // Escape ends a run: the run's stop is the press's one switch-off frame.
  // With the link already off, the stop key decides (a controller still
  // sending is stopped there, once).
  if (event->type() == QEvent::KeyPress && runner_->running() &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
    const bool linkWasOn = c_.Com_ON_OFF->Down();
    runner_->stop(RunEnd::Stopped);
    if (linkWasOn) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace sequences
