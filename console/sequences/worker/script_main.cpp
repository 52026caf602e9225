// brenvik-script: runs one bench-test script for the console, in a process
// of its own under resource limits, so that nothing a script does (a crash,
// a runaway allocation, a loop inside a built-in, a script path that never
// delivers) reaches the console. It never touches the port: each function
// of the script is one request to the console, which acts and answers.
//
//   brenvik-script FILE     (the console's socket as descriptor 3)
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "script_protocol.h"

namespace {

using namespace sequences;

std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void writeAll(const QByteArray& line) {
  const char* p = line.constData();
  qsizetype left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(kWorkerFd, p, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);  // the console is gone: nothing to do any more
    p += n;
    left -= n;
  }
}

// JSON has no infinities nor NaN (they would go out as null): those go as
// the words "inf", "-inf" and "nan", so that an error names what was given.
void send(QJsonObject o) {
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.value().isDouble() && !std::isfinite(it.value().toDouble())) {
      const double v = it.value().toDouble();
      it.value() = std::isnan(v) ? QStringLiteral("nan") : v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    }
  writeAll(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

// One answer line; the console closing the socket ends the worker at once.
QJsonObject answer() {
  static std::string buffer;
  for (;;) {
    const std::size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      const QByteArray line = QByteArray::fromStdString(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
      return QJsonDocument::fromJson(line).object();
    }
    char chunk[4096];
    const ssize_t n = ::read(kWorkerFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The functions a script sees: each one request, each answer thrown into
// the script when it is an error.
class ScriptProxy : public QObject {
  Q_OBJECT
 public:
  explicit ScriptProxy(QJSEngine& engine) : engine_(engine) {}

  Q_INVOKABLE void link(bool on) { ask({{"op", "link"}, {"on", on}}); }
  Q_INVOKABLE void mode(const QString& name) { ask({{"op", "mode"}, {"name", name}}); }
  Q_INVOKABLE void voltage(double v) { ask({{"op", "voltage"}, {"v", v}}); }
  Q_INVOKABLE void ramp(double v, double seconds) {
    ask({{"op", "ramp"}, {"v", v}, {"seconds", seconds}});
    runJobs();
  }
  Q_INVOKABLE void advance(double deg) { ask({{"op", "advance"}, {"deg", deg}}); }
  Q_INVOKABLE void wait(double seconds) {
    ask({{"op", "wait"}, {"seconds", seconds}});
    runJobs();
  }
  Q_INVOKABLE void waitUntil(const QJSValue& fn, double seconds) {
    if (!fn.isCallable()) {
      engine_.throwError(QStringLiteral("waitUntil: the first argument must be a function"));
      return;
    }
    const QJsonObject a = ask({{"op", "waitUntil"}, {"seconds", seconds}});
    if (a.isEmpty()) return;
    const std::int64_t deadline = a.value("untilUs").toInteger();
    // Whatever the condition throws (an Error, a number, a string) is the
    // script's error: the call goes through a catch of the engine's own.
    static const char* const kGuard =
        "(function (f) { try { return {threw: false, value: !!f()}; }"
        " catch (e) { return {threw: true, what: (e instanceof Error) ? e.message : String(e)}; } })";
    if (guard_.isUndefined()) guard_ = engine_.evaluate(QString::fromLatin1(kGuard));
    for (;;) {
      const QJSValue r = guard_.call({fn});
      if (r.isError()) {
        engine_.throwError(QStringLiteral("waitUntil: %1").arg(r.property(QStringLiteral("message")).toString()));
        return;
      }
      if (r.property(QStringLiteral("threw")).toBool()) {
        engine_.throwError(
            QStringLiteral("waitUntil: the condition threw %1").arg(r.property(QStringLiteral("what")).toString()));
        return;
      }
      if (r.property(QStringLiteral("value")).toBool()) return runJobs();
      if (nowUs() >= deadline) {
        engine_.throwError(QStringLiteral("waitUntil: the condition was still false after %1 s").arg(seconds));
        return;
      }
      if (ask({{"op", "waitFrame"}, {"untilUs", static_cast<qint64>(deadline)}}).isEmpty()) return;
    }
  }
  Q_INVOKABLE double value(const QString& name) {
    const QJsonObject a = ask({{"op", "value"}, {"name", name}});
    return a.value("has").toBool() ? a.value("value").toDouble() : std::nan("");
  }
  Q_INVOKABLE double age(const QString& name) {
    const QJsonObject a = ask({{"op", "age"}, {"name", name}});
    return a.value("has").toBool() ? a.value("ageMs").toDouble() : INFINITY;
  }
  Q_INVOKABLE void limit(const QString& name, const QJSValue& low, const QJSValue& high) {
    QJsonObject o{{"op", "limit"}, {"name", name}};
    if (!low.isNull() && !low.isUndefined()) o["low"] = low.toNumber();
    if (!high.isNull() && !high.isUndefined()) o["high"] = high.toNumber();
    ask(o);
  }
  Q_INVOKABLE void mark(const QString& text) { ask({{"op", "mark"}, {"text", cut(text)}}); }
  Q_INVOKABLE QJSValue measure(const QString& name, const QString& quantity, double seconds, const QJSValue& opts) {
    QJsonObject o{{"op", "measure"}, {"name", cut(name)}, {"quantity", quantity}, {"seconds", seconds}};
    bounds(o, opts);
    const QJSValue out = toScript(ask(o));
    runJobs();
    return out;
  }
  Q_INVOKABLE QJSValue point(const QString& label, const QJSValue& opts) {
    QJsonObject o{{"op", "point"}, {"label", cut(label)}};
    if (opts.isObject()) {
      if (opts.hasProperty("settle")) o["settle"] = opts.property("settle").toNumber();
      if (opts.hasProperty("seconds")) o["seconds"] = opts.property("seconds").toNumber();
    }
    const QJSValue out = toScript(ask(o));
    runJobs();
    return out;
  }
  Q_INVOKABLE bool expect(const QString& name, double value, const QJSValue& low, const QJSValue& high) {
    QJsonObject o{{"op", "expect"}, {"name", cut(name)}, {"value", value}};
    if (!low.isNull() && !low.isUndefined()) o["low"] = low.toNumber();
    if (!high.isNull() && !high.isUndefined()) o["high"] = high.toNumber();
    return ask(o).value("pass").toBool();
  }
  Q_INVOKABLE void stopOnFail(bool on) { ask({{"op", "stopOnFail"}, {"on", on}}); }
  Q_INVOKABLE QJSValue unit() { return toScript(ask({{"op", "unit"}})); }
  Q_INVOKABLE void firmware(const QString& version) { ask({{"op", "firmware"}, {"version", cut(version)}}); }
  Q_INVOKABLE void log(const QString& text) { ask({{"op", "log"}, {"text", cut(text)}}); }
  // Called by the promise tracker: a rejection nothing handled.
  Q_INVOKABLE void unhandledRejection(const QJSValue& reason) {
    if (!unhandled_) unhandled_ = std::make_unique<QJSValue>(reason);
  }

  // Runs the promise jobs waiting (reactions the engine posts to this
  // thread), then makes an unhandled rejection the script's error. Called
  // after the script and after each call that waits.
  void runJobs() {
    // A job may queue another (a then's callback settling the next promise):
    // rounds until one delivers nothing.
    for (;;) {
      const std::uint64_t before = delivered_.count;
      QCoreApplication::sendPostedEvents();
      if (delivered_.count == before) break;
    }
    if (!unhandled_) return;
    const QJSValue reason = *unhandled_;
    unhandled_.reset();
    reportUnhandled(reason);
  }
  std::function<void(const QJSValue&)> reportUnhandled;

 private:
  static void bounds(QJsonObject& o, const QJSValue& opts) {
    if (!opts.isObject()) return;
    for (const char* key : {"low", "high"}) {
      const QJSValue v = opts.property(QString::fromLatin1(key));
      if (!v.isNull() && !v.isUndefined()) o[QString::fromLatin1(key)] = v.toNumber();
    }
  }
  QJSValue toScript(const QJsonObject& a) {
    if (a.isEmpty()) return QJSValue();
    QJsonObject out = a;
    out.remove("ok");
    return engine_.toScriptValue(out.toVariantMap());
  }
  // The console cuts texts and says so; this only spares the socket a huge line.
  static QString cut(const QString& text) { return text.size() <= kMaxTextChars ? text : text.left(kMaxTextChars + 1); }
  // The answer, or an empty object when it was thrown into the script.
  QJsonObject ask(const QJsonObject& request) {
    send(request);
    const QJsonObject a = answer();
    if (a.contains("stopped")) ::_exit(0);
    if (a.contains("error")) {
      engine_.throwError(a.value("error").toString());
      return {};
    }
    return a;
  }
  // Counts the events delivered on this thread (the engine's jobs among them).
  struct Delivered : QObject {
    Delivered() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override {
      ++count;
      return false;
    }
    std::uint64_t count = 0;
  };
  QJSEngine& engine_;
  QJSValue guard_;
  std::unique_ptr<QJSValue> unhandled_;
  Delivered delivered_;
};

// Marks every promise a script makes (new Promise, Promise.resolve/reject/
// all/race, and every then/catch's) and watches it: one rejected with no
// handler when its rejection's job runs is reported as unhandled. A promise
// given any then() or catch() is handled (its derived promise carries the
// rejection on).
const char* const kPromiseTracker = R"JS(
(function (api) {
  var Base = Promise, then = Base.prototype.then, handled = new WeakSet();
  function watch(p) {
    if (p && typeof p === "object" && p instanceof Base)
      then.call(p, undefined, function (reason) { if (!handled.has(p)) api.unhandledRejection(reason); });
    return p;
  }
  Base.prototype.then = function (onFulfilled, onRejected) {
    handled.add(this);
    return watch(then.call(this, onFulfilled, onRejected));
  };
  ["resolve", "reject", "all", "race", "allSettled", "any"].forEach(function (name) {
    var f = Base[name];
    if (typeof f === "function") Base[name] = function () { return watch(f.apply(this, arguments)); };
  });
  Promise = function (executor) { return watch(new Base(executor)); };
  Promise.prototype = Base.prototype;
  Object.getOwnPropertyNames(Base).forEach(function (k) {
    if (!(k in Promise)) try { Promise[k] = Base[k]; } catch (e) {}
  });
  ["resolve", "reject", "all", "race", "allSettled", "any"].forEach(function (name) {
    if (typeof Base[name] === "function") Promise[name] = function () { return Base[name].apply(Base, arguments); };
  });
})
)JS";

void limitResources() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // a sanitizer's shadow alone is terabytes of address space
  const rlimit as{kWorkerAddressSpace, kWorkerAddressSpace};
  ::setrlimit(RLIMIT_AS, &as);
#endif
  const rlimit files{kWorkerOpenFiles, kWorkerOpenFiles};
  ::setrlimit(RLIMIT_NOFILE, &files);
  const rlimit core{0, 0};
  ::setrlimit(RLIMIT_CORE, &core);
  // The line and the console's window come first: a script flooding calls
  // on a loaded machine waits, they do not.
  ::setpriority(PRIO_PROCESS, 0, kWorkerNice);
  // The console gone (even killed), the worker goes too.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) ::_exit(0);
}

[[noreturn]] void scriptError(int line, const QString& message) {
  send({{"op", "error"}, {"line", line}, {"message", message.size() <= kMaxTextChars ? message : message.left(kMaxTextChars + 1)}});
  ::_exit(kScriptErrorStatus);
}

// The line a thrown value came from: an Error's own, else the innermost
// frame of the engine's trace ("function:line:column:file").
int thrownLine(const QJSValue& thrown, const QStringList& trace) {
  if (thrown.isError()) return thrown.property(QStringLiteral("lineNumber")).toInt();
  for (const QString& frame : trace) {
    const QStringList parts = frame.split(QLatin1Char(':'));
    bool ok = false;
    const int line = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
    if (ok && line > 0) return line;
  }
  return 0;
}

QString thrownText(QJSEngine& engine, const QJSValue& thrown) {
  if (thrown.isError()) return thrown.property(QStringLiteral("message")).toString();
  QString text;
  if (thrown.isObject() && !thrown.isCallable()) {
    const QJSValue json = engine.evaluate(QStringLiteral("(function (v) { try { return JSON.stringify(v); } catch (e) { return String(v); } })"))
                              .call({thrown});
    text = json.isString() ? json.toString() : thrown.toString();
  } else if (thrown.isString()) {
    text = QStringLiteral("\"%1\"").arg(thrown.toString());
  } else {
    text = thrown.toString();
  }
  return QStringLiteral("uncaught exception: %1").arg(text);
}

}  // namespace

int main(int argc, char** argv) {
  // Asked for its help (its manual page is made of it), not started by the console.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0 && ::fcntl(kWorkerFd, F_GETFD) < 0) {
    std::printf(
        "Usage: brenvik-script FILE\n"
        "The Brenvik console's sequence worker: runs one test sequence script (FILE,\n"
        "JavaScript) for the console that started it, asking the console for each of\n"
        "its functions over a socket on descriptor 3, under limits of memory, time and\n"
        "files. The console starts it for each run (brenvik --run FILE, or the\n"
        "\"S\u00e9quence\" menu); it is not for use on its own.\n\n"
        "Options:\n"
        "  --help  Displays this help.\n");
    return 0;
  }
  if (argc != 2 || ::fcntl(kWorkerFd, F_GETFD) < 0) {
    std::fprintf(stderr, "brenvik-script: started by the console only (FILE, its socket as descriptor 3)\n");
    return 2;
  }
  limitResources();
  QCoreApplication app(argc, argv);
  const QString file = QFile::decodeName(argv[1]);
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) scriptError(0, QStringLiteral("cannot read %1: %2").arg(file, f.errorString()));
  const QByteArray source = f.read(static_cast<qint64>(kMaxScriptBytes) + 1);
  if (static_cast<std::size_t>(source.size()) > kMaxScriptBytes)
    scriptError(0, QStringLiteral("%1 is larger than %2 MiB: not a script").arg(file).arg(kMaxScriptBytes >> 20));

  // Which script, and which version of it, for the recording.
  send({{"op", "script"}, {"sha256", QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Sha256).toHex())}});
  if (answer().contains("stopped")) ::_exit(0);

  QJSEngine engine;
  engine.installExtensions(QJSEngine::ConsoleExtension);
  ScriptProxy api(engine);
  QJSEngine::setObjectOwnership(&api, QJSEngine::CppOwnership);
  const QJSValue wrapper = engine.newQObject(&api);
  for (const char* name : {"link", "mode", "voltage", "ramp", "advance", "wait", "waitUntil", "value", "age", "limit",
                           "mark", "log", "stopOnFail", "unit", "firmware"})
    engine.globalObject().setProperty(QString::fromLatin1(name), wrapper.property(QString::fromLatin1(name)));
  // Functions whose last arguments may be left out: the proxy takes them all.
  engine.globalObject().setProperty(QStringLiteral("__results"), wrapper);
  engine.evaluate(QStringLiteral(
      "var measure = (function (api) { return function (name, quantity, seconds, bounds) {"
      "  return api.measure(String(name), String(quantity), Number(seconds), bounds === undefined ? null : bounds); }; })(__results);"
      "var point = (function (api) { return function (label, options) {"
      "  return api.point(String(label), options === undefined ? null : options); }; })(__results);"
      "var expect = (function (api) { return function (name, value, low, high) {"
      "  return api.expect(String(name), Number(value), low === undefined ? null : low, high === undefined ? null : high); }; })(__results);"
      "delete __results;"));
  // console.log and print are the run's log, like log().
  engine.evaluate(QStringLiteral(
      "(function () { var say = function () { log(Array.prototype.map.call(arguments, String).join(' ')); };"
      "  console.log = console.info = console.warn = console.error = console.debug = say; print = say; })();"));
  engine.evaluate(QString::fromLatin1(kPromiseTracker)).call({wrapper});
  api.reportUnhandled = [&engine](const QJSValue& reason) {
    const QString text = thrownText(engine, reason);
    scriptError(thrownLine(reason, {}),
                QStringLiteral("unhandled promise rejection: %1")
                    .arg(text.startsWith(QLatin1String("uncaught exception: ")) ? text.mid(20) : text));
  };
  QStringList trace;
  const QJSValue result = engine.evaluate(QString::fromUtf8(source), QFileInfo(file).fileName(), 1, &trace);
  // Whatever was thrown (an Error, a number, a string, an object) ends the
  // run as the script's error, with its text and where it was thrown.
  if (result.isError() || !trace.isEmpty()) scriptError(thrownLine(result, trace), thrownText(engine, result));
  // Then what the script left to promises.
  api.runJobs();
  return 0;
}

#include "script_main.moc"
