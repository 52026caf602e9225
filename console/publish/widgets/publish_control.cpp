/*
 * Turns the stored network settings, or a configuration handed in, into a publisher on the bench
 * core, and keeps the window's status words current. The menu action opens one dialog; accepting
 * it writes the settings and calls useSettings(), which builds a configuration and ends in
 * publishWith(). publishWith() also starts or stops a timer that compares the publisher's state
 * with the last text and refusal told, so listeners hear of differences and not of every tick.
 */
#include "publish_control.h"
#include "console_settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <cstdlib>

namespace publish {

namespace {
const char* const kEnabledKey = "network/enabled";
const char* const kUrlKey = "network/url";
const char* const kBenchKey = "network/bench";
const char* const kUserKey = "network/user";
const char* const kCaFileKey = "network/cafile";
}  // namespace

std::string PublishControl::passwordFromEnvironment() {
  // getenv gives null for an unset variable, which a std::string must not be built from. Unset and
  // set-but-empty both come out as no password.
  const char* p = std::getenv("BRENVIK_MQTT_PASSWORD");
  return p ? p : "";
}

// The bench is held by reference and must outlive this object; the window, as QObject parent,
// deletes it. The timer is set up here but runs only once publishWith() gets a configuration.
PublishControl::PublishControl(bench::BenchCore& bench, QMenu* menu, QWidget* window)
    : QObject(window), bench_(bench) {
  QAction* network = menu->addAction(QStringLiteral("R\u00e9seau\u2026"));
  network->setObjectName(QStringLiteral("network"));
  // Not modal: the console's switch and menus stay in reach while it is open.
  connect(network, &QAction::triggered, this, [this] {
    // dialog_ turns null by itself when the dialog is destroyed, so a second trigger brings the
    // open dialog forward with its unsaved edits instead of building another.
    QDialog* d = dialog_ ? dialog_.data() : openDialog();
    d->show();
    d->raise();
    d->activateWindow();
  });
  // State is polled four times a second: a change that comes and goes between two ticks is not
  // noticed.
  watch_.setInterval(250);
  connect(&watch_, &QTimer::timeout, this, [this] {
    Publisher* p = publisher();
    if (!p) return;
    const QString text = statusText();
    if (text != shown_) {
      shown_ = text;
      emit stateChanged();
    }
    const QString refused = QString::fromStdString(p->refusal());
    // Compared apart from the text, and stored even when empty: a refusal standing for ten seconds
    // is told once, but one that clears for a tick and returns is told again.
    if (refused != refusalSaid_) {
      refusalSaid_ = refused;
      if (!refused.isEmpty() && onRefusal) onRefusal(text);
    }
  });
}

void PublishControl::publishWith(std::optional<PublisherConfig> config) {
  // Forgotten so that a new publisher refused for the same reason is reported again.
  refusalSaid_.clear();
  bench_.publishWith(config, [this](Publisher& made) {
    if (onPublisherMade) onPublisherMade(made);
  });
  if (config) watch_.start();
  else watch_.stop();
  // Stored before the signal so that the next tick does not repeat it. The signal goes out even
  // for unchanged text, and it is what announces the empty status after a stop, when no tick
  // follows.
  shown_ = statusText();
  emit stateChanged();
}

void PublishControl::useSettings() {
  QSettings s = settings::console();
  // Stops rather than just returning, so that unticking the box ends a publisher already running.
  // A missing key counts as off.
  if (!s.value(kEnabledKey, false).toBool()) return publishWith(std::nullopt);
  const auto url = parseBrokerUrl(s.value(kUrlKey).toString().toStdString(), nullptr);
  if (!url) return publishWith(std::nullopt);
  PublisherConfig c;
  c.broker = *url;
  c.bench = s.value(kBenchKey).toString().toStdString();
  c.user = s.value(kUserKey).toString().toStdString();
  c.caFile = s.value(kCaFileKey).toString().toStdString();
  // The password typed in "Réseau…" for this session, else the environment's.
  c.password = sessionPassword_.empty() ? passwordFromEnvironment() : sessionPassword_;
  publishWith(c);
}

// The order matters: a live connection hides any refusal, and a refusal hides the count of lost
// batches, which shows only when offline without a stated reason.
QString PublishControl::statusText() const {
  Publisher* p = bench_.publisher();
  if (!p) return {};
  if (p->connected()) return QStringLiteral("MQTT : connect\u00e9");
  const QString refused = QString::fromStdString(p->refusal());
  if (!refused.isEmpty()) return QStringLiteral("MQTT : refus\u00e9 (%1)").arg(refused);
  return QStringLiteral("MQTT : hors ligne (%1 lots perdus)").arg(p->droppedBatches());
}

QDialog* PublishControl::openDialog() {
  auto* dialog = new QDialog(qobject_cast<QWidget*>(parent()));
  dialog_ = dialog;
  dialog->setObjectName(QStringLiteral("NetworkDialog"));
  dialog->setWindowTitle(QStringLiteral("R\u00e9seau \u2014 Brenvik"));
  // Destruction on close is what empties dialog_. Qt defers it to the event loop, so the accepted
  // handler below can still read the fields.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(false);
  QSettings s = settings::console();
  auto* enabled = new QCheckBox(QStringLiteral("Publier la t\u00e9l\u00e9m\u00e9trie"));
  enabled->setObjectName(QStringLiteral("enabled"));
  enabled->setChecked(s.value(kEnabledKey, false).toBool());
  // The default only fills the field; useSettings() reads the key without it, so it counts once OK
  // has stored it.
  auto* url = new QLineEdit(s.value(kUrlKey, QStringLiteral("mqtt://localhost/labo")).toString());
  url->setObjectName(QStringLiteral("url"));
  // A broker's whole address in sight (mqtts://broker.labo.example:8883/labo).
  url->setMinimumWidth(url->fontMetrics().horizontalAdvance(QStringLiteral("mqtts://broker.labo.example:8883/labo/banc")) + 16);
  auto* bench = new QLineEdit(s.value(kBenchKey).toString());
  bench->setObjectName(QStringLiteral("bench"));
  bench->setPlaceholderText(QStringLiteral("nom de la machine"));
  auto* user = new QLineEdit(s.value(kUserKey).toString());
  user->setObjectName(QStringLiteral("user"));
  // Prefilled so that OK on an untouched dialog keeps the session's password; clearing the field
  // goes back to the environment's.
  auto* password = new QLineEdit(QString::fromStdString(sessionPassword_));
  password->setObjectName(QStringLiteral("password"));
  password->setEchoMode(QLineEdit::Password);
  password->setPlaceholderText(passwordFromEnvironment().empty() ? QString()
                                                                 : QStringLiteral("celui de BRENVIK_MQTT_PASSWORD"));
  password->setToolTip(QStringLiteral("Pour cette session seulement : il n'est jamais enregistr\u00e9."));
  auto* caFile = new QLineEdit(s.value(kCaFileKey).toString());
  caFile->setObjectName(QStringLiteral("caFile"));
  caFile->setPlaceholderText(QStringLiteral("celles du syst\u00e8me"));
  auto* why = new QLabel;
  why->setObjectName(QStringLiteral("why"));
  why->setStyleSheet(QStringLiteral("color: red"));
  why->setWordWrap(true);
  auto* form = new QFormLayout(dialog);
  form->addRow(enabled);
  form->addRow(QStringLiteral("Serveur (mqtt:// ou mqtts://) :"), url);
  form->addRow(QStringLiteral("Nom du banc :"), bench);
  form->addRow(QStringLiteral("Utilisateur :"), user);
  form->addRow(QStringLiteral("Mot de passe :"), password);
  form->addRow(QStringLiteral("Autorit\u00e9s (mqtts://) :"), caFile);
  auto* note = new QLabel(QStringLiteral("Le mot de passe sert pour cette session et n'est jamais enregistr\u00e9 ; "
                                         "vide, celui de BRENVIK_MQTT_PASSWORD."));
  note->setWordWrap(true);
  form->addRow(note);
  form->addRow(why);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  // Captures the widget pointers by value, since it runs long after openDialog() has returned.
  auto check = [url, bench, why, buttons] {
    std::string error;
    // The URL comes first and the name is looked at only once it parses, so one message shows at a
    // time. Both are trimmed as they are when stored, so what is checked is what is saved.
    bool ok = parseBrokerUrl(url->text().trimmed().toStdString(), &error, Words::French).has_value();
    const std::string name = bench->text().trimmed().toStdString();
    if (ok && !name.empty()) {  // empty: the host name
      error = benchNameError(name, Words::French);
      ok = error.empty();
    }
    why->setText(ok ? QString() : QString::fromStdString(error));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
  };
  connect(url, &QLineEdit::textChanged, dialog, check);
  connect(bench, &QLineEdit::textChanged, dialog, check);
  // Run once by hand: stored values may already be invalid, and no textChanged comes before the
  // first edit.
  check();
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(dialog, &QDialog::accepted, this, [this, enabled, url, bench, user, password, caFile] {
    QSettings s = settings::console();
    s.setValue(kEnabledKey, enabled->isChecked());
    s.setValue(kUrlKey, url->text().trimmed());
    s.setValue(kBenchKey, bench->text().trimmed());
    s.setValue(kUserKey, user->text().trimmed());
    s.setValue(kCaFileKey, caFile->text().trimmed());
    // Not trimmed, unlike the other fields, as spaces may belong to a password. It must be set
    // before useSettings(), which reads it.
    sessionPassword_ = password->text().toStdString();
    useSettings();
  });
  return dialog;
}

}  // namespace publish
