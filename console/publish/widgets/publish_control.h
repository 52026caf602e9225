#pragma once
// The window's side of publishing: "Enregistrement" > "Réseau…" (the broker's
// URL, the bench's name, a user, a check box to publish; remembered in the
// settings, the password never: it comes from $BRENVIK_MQTT_PASSWORD), the
// publisher fed from the line monitor, the bench's status kept up to date,
// and the status bar's "MQTT : connecté" / "MQTT : hors ligne (N lots perdus)".

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "line_monitor.h"
#include "publisher.h"

class QDialog;

namespace publish {

// What the status topic says of the bench.
struct BenchState {
  QString port;  // the device open, or empty
  bool linkOn = false;
  QString recording;  // the file recorded to, or empty
};

class PublishControl : public QObject {
  Q_OBJECT
 public:
  PublishControl(monitor::LineMonitor& monitor, QMenu* menu, QWidget* window, std::function<BenchState()> state);
  ~PublishControl() override;

  // Publishes with `config` for this run (the command line), or with the
  // settings when they say so. Stops when `config` is empty.
  void publishWith(std::optional<PublisherConfig> config);
  void useSettings();
  // The bench's state changed here (a recording started or stopped): the
  // status says it now, before the next row, not at the next watch.
  void stateNow();
  // Called once for each new refusal (the broker's, or TLS's), with the
  // status bar's words: a run without a window says it on standard error.
  std::function<void(const QString&)> onRefusal;
  Publisher* publisher() { return publisher_.get(); }
  // Called with each publisher made, before it takes a row.
  std::function<void(Publisher&)> onPublisherMade;
  // "MQTT : connecté", "MQTT : hors ligne (3 lots perdus)", or empty.
  QString statusText() const;
  QDialog* openDialog();

  // The environment's password (BRENVIK_MQTT_PASSWORD).
  static std::string passwordFromEnvironment();

 signals:
  void stateChanged();

 private:
  monitor::LineMonitor& monitor_;
  std::function<BenchState()> state_;
  QString refusalSaid_;  // the last refusal told to onRefusal
  std::unique_ptr<Publisher> publisher_;
  int listener_ = 0;
  QTimer watch_;
  QString shown_;
  std::string sessionPassword_;  // typed in the dialog; never written anywhere
  QPointer<QDialog> dialog_;
};

}  // namespace publish
