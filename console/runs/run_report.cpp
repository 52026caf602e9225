/*
 * Writes a test record and its recording as one HTML page with the plots drawn as inline SVG.
 * htmlReport goes down the page in order: outcome banner, identity, checks, points, curves in time
 * over the span reportSpan picks, then, with two points or more, XY plots with their least-squares
 * line. Both kinds of plot take their axes from niceScale. A point's missing value travels as NaN,
 * which num prints as a dash and bothFinite drops with its pair, so it is not drawn as a zero.
 * Text from the record goes through esc before it joins the markup.
 */
#include "run_report.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>

#include "count_text.h"
#include "label_layout.h"
#include "quantities.h"
#include "ticks.h"

namespace runs {

namespace {
constexpr int kPlotWidth = 900, kPlotHeight = 170, kLeft = 56, kRight = 12, kTop = 26, kBottom = 22;

// Text for the page: HTML's own characters escaped, and control characters
// (NUL and the like, which a script may put in a name) shown as U+FFFD.
QString esc(const QString& s) {
  // Escaping adds printable characters alone, so the control ones can be replaced after it. Tab
  // and line feed stay; a carriage return does not.
  QString out = s.toHtmlEscaped();
  for (QChar& c : out)
    if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')) c = QChar(0xFFFD);
  return out;
}
QString esc(const std::string& s) { return esc(QString::fromStdString(s)); }
QString num(double v, int decimals = 2) {
  // NaN and infinities print as a dash, so callers can pass a missing value as NaN and need no
  // test of their own.
  return std::isfinite(v) ? QString::number(v, 'f', decimals) : QStringLiteral("\u2014");
}

struct Scale {
  double lo, hi, step;
  // SVG's y grows downwards, so hi lands on top and lo on top + height. On a scale of 8..14 with
  // top 26 and height 122, the value 11 lands at 26 + 122 × 0.5 = 87. hi must be above lo, which
  // niceScale sees to.
  double y(double v, double top, double height) const { return top + height * (1 - (v - lo) / (hi - lo)); }
  std::vector<double> ticks() const { return trends::ticksWithin(lo, hi, step); }
  QString label(double v) const { return num(v, trends::decimalsFor(step)); }
};
// Round bounds just outside the values, and ticks at a round step (1, 2,
// 2.5 or 5 times a power of ten), four or so: 8, 10, 12, 14, never 6.6, 10.5, 14.3.
Scale niceScale(double lo, double hi) {
  // A flat curve or a single value has no height, so it is given some: 12 becomes 11..13. Without
  // this the step would be worked out from 0 and Scale would divide by 0.
  if (!(hi > lo)) {
    lo -= 1;
    hi += 1;
  }
  const double step = trends::roundStep((hi - lo) / 4, {1.0, 2.0, 2.5, 5.0});
  // Rounding outwards puts the bounds on ticks: with a step of 2, 8.3..13.6 becomes 8..14.
  return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

// One time chart: its series decimated to a column a pixel, the marks as lines.
// The part of the run the record covers (a sequence inside a longer
// recording), in the recording's time; the whole run when not known.
std::pair<std::int64_t, std::int64_t> reportSpan(const Run& run, const results::Record& r) {
  std::int64_t t0 = run.firstUs, t1 = run.lastUs;
  // A record that does not know its part has toUs no greater than fromUs. A known part is cut to
  // the recorded rows, so the span does not run past the recording.
  if (r.toUs > r.fromUs) {
    t0 = std::max(t0, r.fromUs);
    t1 = std::min(t1, r.toUs);
  }
  // At least one microsecond long, since the charts divide by this span; a run of one row would
  // give 0.
  return {t0, std::max(t1, t0 + 1)};
}

// A curve of a time chart: the quantity as the catalogue names it.
struct Curve {
  trends::Series series;
  const char* quantity;
  const char* colour;
};

// One chart of the run in time; its curves share one unit, said on the axis.
QString timeChart(const Run& run, std::pair<std::int64_t, std::int64_t> window, const QString& title,
                  const std::vector<Curve>& series) {
  const auto [t0, t1] = window;
  const int w = kPlotWidth - kLeft - kRight, h = kPlotHeight - kTop - kBottom;
  double lo = INFINITY, hi = -INFINITY;
  std::vector<std::vector<trends::Point>> pts;
  // The curves share one pair of bounds, so they can be compared on one axis. The list must not be
  // empty, as the unit is taken from its first curve.
  for (const auto& s : series) {
    // The points' times must be seconds from t0, since the drawing below divides them by span to
    // get a place across the plot.
    pts.push_back(run.model.series(s.series).decimate(t0, t1, w, t0));
    for (const trends::Point& p : pts.back()) {
      lo = std::min(lo, p.v);
      hi = std::max(hi, p.v);
    }
  }
  // No curve had a value in the window, so the bounds are still infinite; 0..1 lets the empty
  // chart draw its axes.
  if (!std::isfinite(lo)) {
    lo = 0;
    hi = 1;
  }
  const Scale sc = niceScale(lo, hi);
  const double span = (t1 - t0) / 1e6;
  // Chained arg() calls read the text filled in so far, so the title goes in last: a "%2" in it
  // would otherwise be taken by a later call.
  QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2' viewBox='0 0 %1 %2' role='img'>"
                               "<title>%3</title><rect width='100%' height='100%' fill='white'/>")
                    .arg(kPlotWidth).arg(kPlotHeight).arg(esc(title));
  svg += QStringLiteral("<text x='%1' y='16' font-size='13' font-weight='bold'>%2</text>").arg(kLeft).arg(esc(title));
  // The unit above the values' labels.
  svg += QStringLiteral("<text x='%1' y='%2' font-size='10' text-anchor='end' class='unit'>%3</text>")
             .arg(kLeft - 4)
             .arg(kTop - 6)
             .arg(esc(QString::fromStdString(wire::shownUnit(series.front().quantity))));
  // Axes and ticks.
  for (const double v : sc.ticks()) {
    const double y = sc.y(v, kTop, h);
    svg += QStringLiteral("<line x1='%1' y1='%2' x2='%3' y2='%2' stroke='#e4e4e4'/><text x='%4' y='%5' font-size='10' "
                          "text-anchor='end'>%6</text>")
               .arg(kLeft).arg(y, 0, 'f', 1).arg(kLeft + w).arg(kLeft - 4).arg(y + 3, 0, 'f', 1).arg(sc.label(v));
  }
  // Seconds at a round step; a label at the right-hand edge ends there.
  const double timeStep = trends::roundStep(span / 5);
  for (const double s : trends::ticksWithin(0, span, timeStep)) {
    const double x = kLeft + w * s / span;
    svg += QStringLiteral("<text x='%1' y='%2' font-size='10' text-anchor='%4'>%3 s</text>")
               .arg(x, 0, 'f', 1)
               .arg(kPlotHeight - 6)
               .arg(num(s, trends::decimalsFor(timeStep)))
               .arg(x > kLeft + w - 14 ? QStringLiteral("end") : QStringLiteral("middle"));
  }
  svg += QStringLiteral("<rect x='%1' y='%2' width='%3' height='%4' fill='none' stroke='#888'/>").arg(kLeft).arg(kTop).arg(w).arg(h);
  // The marks, their labels never overlapping.
  std::vector<trends::LabelBox> boxes;
  // marks, boxes and placed share one index; a mark outside the window is left out of both lists
  // so that they stay in step.
  std::vector<std::pair<double, QString>> marks;
  for (const Mark& m : run.marks) {
    if (m.timeUs < t0 || m.timeUs > t1) continue;
    const double x = kLeft + w * static_cast<double>(m.timeUs - t0) / static_cast<double>(t1 - t0);
    marks.push_back({x, QString::fromStdString(m.text)});
    // The width is an estimate of 6 pixels a byte plus a little room; the shortening below divides
    // by the same 6.
    boxes.push_back({x, 6.0 * static_cast<double>(m.text.size()) + 4});
  }
  const std::vector<trends::PlacedLabel> placed = trends::layOutLabels(boxes, kLeft, kLeft + w, 3, 24);
  // One line a pixel column at most: however many marks a run has, the page
  // stays the size of what can be seen; the labels that found no room are counted.
  long lastColumn = -1;
  int hidden = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const long column = std::lround(marks[i].first);
    if (column != lastColumn)
      svg += QStringLiteral("<line x1='%1' y1='%2' x2='%1' y2='%3' stroke='#777' stroke-dasharray='4 3'/>")
                 .arg(marks[i].first, 0, 'f', 1).arg(kTop).arg(kTop + h);
    lastColumn = column;
    // A negative row means the label got no place; the mark's line is drawn all the same and the
    // label alone is counted.
    if (placed[i].row < 0) {
      ++hidden;
      continue;
    }
    QString text = marks[i].second;
    const int chars = static_cast<int>(placed[i].width / 6.0);
    // A box 40 wide holds 6 characters, so 5 of the text and an ellipsis. The full text stays in
    // the title element.
    if (placed[i].width < boxes[i].width && chars > 1) text = text.left(chars - 1) + QStringLiteral("\u2026");
    svg += QStringLiteral("<text x='%1' y='%2' font-size='10' fill='#444'><title>%3</title>%4</text>")
               .arg(placed[i].left, 0, 'f', 1).arg(kTop + 11 + 12 * placed[i].row).arg(esc(marks[i].second), esc(text));
  }
  if (hidden > 0)
    svg += QStringLiteral("<text x='%1' y='%2' font-size='10' fill='#777' text-anchor='end'>+%3</text>")
               .arg(kLeft + w)
               .arg(kTop + h - 4)
               .arg(QString::fromStdString(monitor::countText(static_cast<std::uint64_t>(hidden), "rep\u00e8re", "rep\u00e8res")));
  int named = 0;  // a quantity with nothing in the run is neither drawn nor named
  for (std::size_t k = 0; k < pts.size(); ++k) {
    if (pts[k].empty()) continue;
    // A setpoint holds until the next is sent: drawn as steps, never as slopes.
    const bool steps = series[k].series == trends::Series::PhaseAdvance;
    QString line;
    for (std::size_t i = 0; i < pts[k].size(); ++i) {
      const trends::Point& p = pts[k][i];
      const double x = kLeft + w * (p.t / span);
      // A corner is added at the new time with the old value: from 4 at 10 s to 6 at 20 s, the
      // line passes through 4 at 20 s.
      if (steps && i > 0)
        line += QStringLiteral("%1,%2 ").arg(x, 0, 'f', 1).arg(sc.y(pts[k][i - 1].v, kTop, h), 0, 'f', 1);
      line += QStringLiteral("%1,%2 ").arg(x, 0, 'f', 1).arg(sc.y(p.v, kTop, h), 0, 'f', 1);
    }
    const QString colour = QLatin1String(series[k].colour);
    svg += QStringLiteral("<polyline fill='none' stroke='%1' stroke-width='1.5' points='%2'/>").arg(colour, line.trimmed());
    // The legend places go by curves drawn, at x = 316 then 516, so a skipped curve leaves no gap.
    svg += QStringLiteral("<text x='%1' y='16' font-size='11' fill='%2'>%3</text>")
               .arg(kLeft + 260 + 200 * named++)
               .arg(colour, esc(QString::fromStdString(wire::frenchName(series[k].quantity))));
  }
  return svg + QStringLiteral("</svg>");
}

// The pairs that have both values (a setpoint never sent, a quantity never
// received, is not a zero).
void bothFinite(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<double>& x,
                std::vector<double>& y) {
  x.clear();
  y.clear();
  for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i)
    if (std::isfinite(xs[i]) && std::isfinite(ys[i])) {
      x.push_back(xs[i]);
      y.push_back(ys[i]);
    }
}

// One XY plot of the points with its least-squares line.
// `slopeUnit` follows the slope ("km/h par V"); `extra` follows R².
QString xyChart(const QString& title, const QString& xName, const QString& yName, const std::vector<double>& xs,
                const std::vector<double>& ys, const Fit& f, const QString& slopeUnit, const QString& extra = {}) {
  std::vector<double> x, y;
  bothFinite(xs, ys, x, y);
  // Without a pair there is no smallest or largest element to read below, so a sentence takes the
  // plot's place.
  if (x.empty())
    return QStringLiteral("<figure><figcaption>%1 : aucun point n'a ses deux valeurs</figcaption></figure>").arg(esc(title));
  const int W = 440, H = 300, l = 56, r = 14, t = 30, b = 40, w = W - l - r, h = H - t - b;
  const auto [xmin, xmax] = std::minmax_element(x.begin(), x.end());
  const auto [ymin, ymax] = std::minmax_element(y.begin(), y.end());
  const Scale sx = niceScale(*xmin, *xmax), sy = niceScale(*ymin, *ymax);
  auto X = [&](double v) { return l + w * (v - sx.lo) / (sx.hi - sx.lo); };
  QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2' viewBox='0 0 %1 %2' role='img'>"
                               "<title>%3</title><rect width='100%' height='100%' fill='white'/>"
                               "<text x='%4' y='18' font-size='13' font-weight='bold'>%3</text>"
                               "<rect x='%4' y='%5' width='%6' height='%7' fill='none' stroke='#888'/>")
                    .arg(W).arg(H).arg(esc(title)).arg(l).arg(t).arg(w).arg(h);
  for (const double vx : sx.ticks())
    svg += QStringLiteral("<text x='%1' y='%2' font-size='10' text-anchor='%4'>%3</text>")
               .arg(X(vx), 0, 'f', 1)
               .arg(t + h + 14)
               .arg(sx.label(vx))
               .arg(X(vx) > l + w - 14 ? QStringLiteral("end") : QStringLiteral("middle"));
  for (const double vy : sy.ticks())
    svg += QStringLiteral("<text x='%1' y='%2' font-size='10' text-anchor='end'>%3</text>")
               .arg(l - 4)
               .arg(sy.y(vy, t, h) + 3, 0, 'f', 1)
               .arg(sy.label(vy));
  svg += QStringLiteral("<text x='%1' y='%2' font-size='11' text-anchor='middle'>%3</text>").arg(l + w / 2).arg(H - 6).arg(esc(xName));
  svg += QStringLiteral("<text x='12' y='%1' font-size='11' transform='rotate(-90 12 %1)' text-anchor='middle'>%2</text>")
             .arg(t + h / 2).arg(esc(yName));
  // Ids are shared by the whole page, which holds several of these plots; a repeated one could tie
  // a line to another plot's clip.
  static int clips = 0;
  const QString clip = QStringLiteral("fit%1").arg(++clips);
  // The fitted line is drawn from edge to edge of the x scale and may leave the y scale there, so
  // it is cut at the frame.
  svg += QStringLiteral("<clipPath id='%1'><rect x='%2' y='%3' width='%4' height='%5'/></clipPath>").arg(clip).arg(l).arg(t).arg(w).arg(h);
  if (f.ok)
    svg += QStringLiteral("<line clip-path='url(#%5)' x1='%1' y1='%2' x2='%3' y2='%4' stroke='#1565c0' stroke-width='1.5'/>")
               .arg(X(sx.lo), 0, 'f', 1).arg(sy.y(f.intercept + f.slope * sx.lo, t, h), 0, 'f', 1)
               .arg(X(sx.hi), 0, 'f', 1).arg(sy.y(f.intercept + f.slope * sx.hi, t, h), 0, 'f', 1).arg(clip);
  for (std::size_t i = 0; i < x.size(); ++i)
    svg += QStringLiteral("<circle cx='%1' cy='%2' r='4' fill='#c62828'/>").arg(X(x[i]), 0, 'f', 1).arg(sy.y(y[i], t, h), 0, 'f', 1);
  svg += QStringLiteral("</svg>");
  QString caption = f.ok ? QStringLiteral("pente %1 %2, R\u00b2 = %3%4").arg(num(f.slope, 4), slopeUnit, num(f.r2, 4), extra)
                         : QStringLiteral("pas de droite : moins de deux abscisses");
  return QStringLiteral("<figure>%1<figcaption>%2</figcaption></figure>").arg(svg, caption);
}

double pointValue(const results::Point& p, const char* quantity) {
  // An entry with no samples counts as missing, like a quantity the point does not have, so its
  // mean is not plotted.
  for (const results::PointValue& v : p.values)
    if (v.quantity == quantity && v.n) return v.mean;
  return std::nan("");
}
}  // namespace

Fit leastSquares(const std::vector<double>& xs, const std::vector<double>& ys) {
  Fit f;
  std::vector<double> x, y;  // only the points that have both values
  bothFinite(xs, ys, x, y);
  const std::size_t n = x.size();
  if (n < 2) return f;
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0, sxy = 0, syy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
    syy += (y[i] - my) * (y[i] - my);
  }
  // Points that share one x give no slope: sxx is 0 and could not be divided by. The fit goes back
  // without ok being set, which xyChart turns into a sentence.
  if (sxx <= 0) return f;
  f.slope = sxy / sxx;
  f.intercept = my - f.slope * mx;
  // With equal y values the flat line passes through the points exactly, so R² is 1 rather than 0
  // / 0.
  f.r2 = syy > 0 ? (sxy * sxy) / (sxx * syy) : 1.0;
  f.ok = true;
  return f;
}

QByteArray htmlReport(const Run& run, const results::Record& r, double wheelDiameterCm) {
  const bool passed = r.outcome == results::Outcome::Passed;
  const QString word = r.outcome == results::Outcome::Passed   ? QStringLiteral("R\u00c9USSI")
                       : r.outcome == results::Outcome::Failed ? QStringLiteral("\u00c9CHEC")
                       : r.outcome == results::Outcome::Aborted ? QStringLiteral("INTERROMPU")
                                                                : QStringLiteral("ERREUR");
  QString h = QStringLiteral(
      "<!DOCTYPE html><html lang='fr'><head><meta charset='utf-8'><title>Rapport %1</title><style>"
      "body{font-family:sans-serif;margin:24px;color:#222;max-width:960px}"
      "table{border-collapse:collapse;margin:8px 0 18px}td,th{border:1px solid #ccc;padding:3px 8px;text-align:right}"
      "td:first-child,th:first-child{text-align:left}.pass{background:#e8f5e9;color:#1b5e20}.fail{background:#ffebee;color:#b71c1c}"
      ".banner{padding:10px 14px;color:white;font-size:20px;font-weight:bold;border-radius:4px}"
      ".ok{background:#2e7d32}.ko{background:#c62828}figure{display:inline-block;margin:6px}"
      "figcaption{font-size:13px;text-align:center}dl{display:grid;grid-template-columns:max-content auto;gap:2px 14px}"
      "dt{font-weight:bold}</style></head><body>")
                  .arg(esc(r.script));
  // One window serves the duration and the time charts, so the page's figures agree with what it
  // draws.
  const auto window = reportSpan(run, r);
  const double span = static_cast<double>(window.second - window.first) / 1e6;
  // The unit tested, in the banner: "SN-0042 (essai n° 2)".
  QString unit;
  if (!r.serial.empty())
    unit = QStringLiteral(" \u2014 pi\u00e8ce %1").arg(esc(r.serial)) +
           (r.attempt > 0 ? QStringLiteral(" (essai n\u00b0 %1)").arg(r.attempt) : QString());
  // The five texts go in with one call, which fills the markers in a single pass: a script named
  // "%3" stays as it is. With chained calls a later text would replace it.
  h += QStringLiteral("<h1>Essai %1</h1><div class='banner %2' id='outcome'>%3%5 \u2014 %4</div><dl>")
           .arg(esc(r.script.empty() ? std::string("(enregistrement)") : r.script), passed ? "ok" : "ko", word,
                QStringLiteral("%1 (%2 dans les bornes), %3")
                    .arg(QString::fromStdString(monitor::countText(static_cast<std::uint64_t>(r.checks()), "contr\u00f4le", "contr\u00f4les")))
                    .arg(r.checksInside())
                    .arg(QString::fromStdString(monitor::countText(r.points.size(), "point", "points"))),
                unit);
  // The value goes in as markup, since one row passes a code element, so the callers escape their
  // text first.
  const auto row = [&h](const QString& k, const QString& v) { h += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(k, v); };
  // What was tested and by whom, when known.
  for (const auto& [name, value] : {std::pair{QStringLiteral("Pi\u00e8ce"), &r.serial}, std::pair{QStringLiteral("R\u00e9f\u00e9rence"), &r.part},
                                    std::pair{QStringLiteral("Firmware"), &r.firmware}, std::pair{QStringLiteral("Op\u00e9rateur"), &r.operatorName},
                                    std::pair{QStringLiteral("Essai"), &r.runId}})
    if (!value->empty()) row(name, esc(*value));
  row(QStringLiteral("Banc"), esc(r.bench));
  row(QStringLiteral("Port"), esc(r.port));
  row(QStringLiteral("D\u00e9but"), esc(results::localTimeText(r.start, true)));
  row(QStringLiteral("Dur\u00e9e"), QStringLiteral("%1 s").arg(num(span, 1)));
  row(QStringLiteral("Fin"), esc(r.endText));
  if (!r.tripText.empty()) row(QStringLiteral("Arr\u00eat de s\u00e9curit\u00e9"), esc(r.tripText));
  row(QStringLiteral("Script SHA-256"), QStringLiteral("<code>%1</code>").arg(esc(r.scriptSha256)));
  row(QStringLiteral("Enregistrement"), esc(run.path));
  h += QStringLiteral("</dl>");
  // The checks.
  h += QStringLiteral("<h2>Mesures</h2><table id='checks'><tr><th>Mesure</th><th>Grandeur</th><th>Moyenne</th><th>Min</th>"
                      "<th>Max</th><th>\u00c9cart-type</th><th>n</th><th>Bornes</th><th>R\u00e9sultat</th></tr>");
  for (const results::Measurement& m : r.measurements) {
    const QString unit = m.unit.empty() ? QString() : QStringLiteral(" ") + esc(m.unit);
    // A missing side stays blank: a high bound of 20 alone reads "..20.000 A".
    const QString bounds = m.checked ? (m.low ? num(*m.low, 3) : QString()) + QStringLiteral("..") +
                                           (m.high ? num(*m.high, 3) : QString()) + unit
                                     : QString();
    // Put together piece by piece: a script's text is never a template
    // (a name "%1 %9" stays as it is).
    const QString cells[] = {esc(m.name), esc(m.quantity), num(m.stats.mean, 3) + unit, num(m.stats.min, 3),
                             num(m.stats.max, 3), num(m.stats.std, 3), QString::number(m.stats.n), bounds,
                             !m.checked ? QString()
                             : m.pass   ? QStringLiteral("\u2714 dans les bornes")
                                        : QStringLiteral("\u2718 ") + esc(m.why)};
    // A measurement without bounds gets no colour: its pass flag is true, but nothing was
    // compared.
    h += QStringLiteral("<tr class='") + QLatin1String(!m.checked ? "" : m.pass ? "pass" : "fail") + QStringLiteral("'>");
    for (const QString& cell : cells) h += QStringLiteral("<td>") + cell + QStringLiteral("</td>");
    h += QStringLiteral("</tr>");
  }
  h += QStringLiteral("</table>");
  // The points.
  if (!r.points.empty()) {
    h += QStringLiteral("<h2>Points</h2><table id='points'><tr><th>Point</th><th>Mode</th><th>Tension (V)</th><th>Avance (\u00b0)</th>");
    // The header and the cells below walk the same list, so a value falls under its own name
    // whatever the order in the point.
    for (const std::string& q : results::pointQuantities())
      h += QStringLiteral("<th>%1 (%2)</th>").arg(esc(wire::frenchName(q)), esc(wire::shownUnit(q)));
    h += QStringLiteral("</tr>");
    for (const results::Point& p : r.points) {
      // A setpoint that was not sent becomes NaN and so a dash.
      h += QStringLiteral("<tr><td>") + esc(p.label) + QStringLiteral("</td><td>") + (p.mode.empty() ? QStringLiteral("inconnu") : esc(p.mode)) +
           QStringLiteral("</td><td>") + num(p.voltageSet.value_or(NAN), 2) + QStringLiteral("</td><td>") +
           num(p.advanceSet.value_or(NAN), 1) +
           QStringLiteral("</td>");
      for (const std::string& q : results::pointQuantities()) {
        const double v = pointValue(p, q.c_str());
        // pointValue gives the mean alone, so the deviation is looked up here; it stays 0 for a
        // quantity the point does not have.
        double sd = 0;
        for (const results::PointValue& pv : p.values)
          if (pv.quantity == q) sd = pv.std;
        h += QStringLiteral("<td>%1 \u00b1 %2</td>").arg(num(v, 2), num(sd, 2));
      }
      h += QStringLiteral("</tr>");
    }
    h += QStringLiteral("</table>");
  }
  // The run in time.
  h += QStringLiteral("<h2>D\u00e9roulement</h2>");
  using S = trends::Series;
  h += timeChart(run, window, QStringLiteral("Vitesse"), {{S::Speed, "speed", "#c62828"}});
  h += timeChart(run, window, QStringLiteral("Tension batterie"), {{S::BatteryVoltage, "battery_voltage", "#1565c0"}});
  h += timeChart(run, window, QStringLiteral("Courant batterie"), {{S::BatteryCurrent, "battery_current", "#ef6c00"}});
  h += timeChart(run, window, QStringLiteral("Indice de modulation"), {{S::ModulationIndex, "modulation_index", "#2e7d32"}});
  h += timeChart(run, window, QStringLiteral("Angles"),
                 {{S::OffsetAngle, "offset_angle", "#8e24aa"}, {S::PhaseAdvance, "phase_advance", "#000000"}});
  // The points against each other.
  std::vector<double> vset, speed, current, power;
  for (const results::Point& p : r.points) {
    vset.push_back(p.voltageSet.value_or(NAN));
    speed.push_back(pointValue(p, "speed"));
    current.push_back(pointValue(p, "battery_current"));
    // Power is the product of the two means; NaN times a number is NaN, so it is missing as soon
    // as one factor is.
    power.push_back(pointValue(p, "battery_voltage") * pointValue(p, "battery_current"));
  }
  // A line needs two points. Two points may still lack values or share an x, which leastSquares
  // and xyChart handle themselves.
  if (r.points.size() >= 2) {
    h += QStringLiteral("<h2>Courbes des points</h2>");
    const Fit sv = leastSquares(vset, speed);
    // rpm of the wheel for a km/h: 1000 / 60 / (pi × D in m).
    const double rpmPerKmh = 1000.0 / 60.0 / (M_PI * wheelDiameterCm / 100.0);
    h += xyChart(QStringLiteral("Vitesse / tension de consigne"), QStringLiteral("tension (V)"), QStringLiteral("vitesse (km/h)"),
                 vset, speed, sv, QStringLiteral("km/h par V"),
                 QStringLiteral(" ; soit %1 tr/min par V (roue %2 cm)").arg(num(sv.slope * rpmPerKmh, 2), num(wheelDiameterCm, 1)));
    h += xyChart(QStringLiteral("Courant / vitesse"), QStringLiteral("vitesse (km/h)"), QStringLiteral("courant (A)"), speed, current,
                 leastSquares(speed, current), QStringLiteral("A par km/h"));
    h += xyChart(QStringLiteral("Puissance / vitesse"), QStringLiteral("vitesse (km/h)"), QStringLiteral("puissance (W)"), speed, power,
                 leastSquares(speed, power), QStringLiteral("W par km/h"));
  }
  // The page's own date is in UTC, while the start above is in local time with its offset.
  h += QStringLiteral("<p style='color:#777;font-size:12px'>Brenvik \u2014 rapport fait le %1</p></body></html>")
           .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  // UTF-8, as the charset in the page's head says.
  return h.toUtf8();
}

}  // namespace runs
