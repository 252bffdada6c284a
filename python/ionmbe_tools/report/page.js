"use strict";
const D = JSON.parse(document.getElementById("report-data").textContent);
const KCAL = D.units.kcal_per_mol_per_hartree;
const NS = "http://www.w3.org/2000/svg";
const PALETTE = __PALETTE__, NOT_SELECTED = __NOT_SELECTED__, NO_PAIR = __NO_PAIR__;

function svgEl(tag, attrs, parent) {
  const e = document.createElementNS(NS, tag);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (parent) parent.appendChild(e);
  return e;
}
function svgText(parent, x, y, s, attrs) {
  const t = svgEl("text", Object.assign({x: x, y: y}, attrs || {}), parent);
  t.textContent = s;
  return t;
}
function newSvg(id, w, h) {
  const svg = svgEl("svg", {viewBox: `0 0 ${w} ${h}`, width: w, height: h, role: "img"});
  document.getElementById(id).appendChild(svg);
  return svg;
}
function niceStep(span, n) {
  const raw = span / Math.max(n, 1), p = Math.pow(10, Math.floor(Math.log10(raw))), f = raw / p;
  return p * (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10);
}
function ticks(lo, hi, n) {
  const step = niceStep(hi - lo, n), out = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
  return out;
}
function padded(lo, hi) {
  if (!(hi > lo)) { const d = Math.abs(lo) * 0.1 || 1; return [lo - d, hi + d]; }
  const d = (hi - lo) * 0.06;
  return [lo - d, hi + d];
}
function tickText(v, step) {
  const digits = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  return v.toFixed(digits).replace("-", "\u2212");
}
// Axes with grid lines in box {x, y, w, h}; returns the two scales.
function frame(svg, box, xd, yd, xTitle, yTitle, xTicks) {
  const sx = v => box.x + (v - xd[0]) / (xd[1] - xd[0]) * box.w;
  const sy = v => box.y + box.h - (v - yd[0]) / (yd[1] - yd[0]) * box.h;
  const yt = ticks(yd[0], yd[1], 6), ys = yt.length > 1 ? yt[1] - yt[0] : 1;
  for (const v of yt) {
    svgEl("line", {x1: box.x, x2: box.x + box.w, y1: sy(v), y2: sy(v), class: v === 0 ? "axis" : "grid"}, svg);
    svgText(svg, box.x - 6, sy(v) + 4, tickText(v, ys), {"text-anchor": "end"});
  }
  if (xTicks !== false) {
    const xt = ticks(xd[0], xd[1], 8), xs = xt.length > 1 ? xt[1] - xt[0] : 1;
    for (const v of xt) {
      svgEl("line", {x1: sx(v), x2: sx(v), y1: box.y + box.h, y2: box.y + box.h + 4, class: "axis"}, svg);
      svgText(svg, sx(v), box.y + box.h + 17, tickText(v, xs), {"text-anchor": "middle"});
    }
  }
  svgEl("rect", {x: box.x, y: box.y, width: box.w, height: box.h, fill: "none", class: "axis"}, svg);
  svgText(svg, box.x + box.w / 2, box.y + box.h + 36, xTitle, {"text-anchor": "middle", class: "axis-title"});
  svgText(svg, 0, 0, yTitle, {"text-anchor": "middle", class: "axis-title",
    transform: `translate(${box.x - 48},${box.y + box.h / 2}) rotate(-90)`});
  return [sx, sy];
}

// ------------------------------------------------------------ tooltips
const tip = document.getElementById("tip");
let pinned = null;
function showTip(event, lines) {
  tip.replaceChildren();
  lines.forEach((s, n) => {
    const d = document.createElement(n ? "div" : "b");
    d.textContent = s;
    tip.appendChild(d);
  });
  tip.style.display = "block";
  placeTip(event);
}
function placeTip(event) {
  const w = tip.offsetWidth, h = tip.offsetHeight;
  let x = event.clientX + 14, y = event.clientY + 14;
  if (x + w > window.innerWidth - 4) x = event.clientX - w - 14;
  if (y + h > window.innerHeight - 4) y = event.clientY - h - 14;
  tip.style.left = x + "px"; tip.style.top = y + "px";
}
function hideTip() { tip.style.display = "none"; }
function unpin() { if (pinned) pinned.classList.remove("on"); pinned = null; hideTip(); }
function withTips(svg, describe) {
  svg.addEventListener("mouseover", e => {
    const k = e.target.dataset.k;
    if (k !== undefined && !pinned) showTip(e, describe(+k));
  });
  svg.addEventListener("mousemove", e => { if (!pinned && tip.style.display === "block") placeTip(e); });
  svg.addEventListener("mouseout", e => { if (!pinned && e.target.dataset.k !== undefined) hideTip(); });
  svg.addEventListener("click", e => {
    const k = e.target.dataset.k;
    const same = pinned === e.target;
    unpin();
    if (k === undefined || same) return;
    pinned = e.target; pinned.classList.add("on"); showTip(e, describe(+k));
    e.stopPropagation();
  });
}
document.addEventListener("click", e => { if (!e.target.closest || !e.target.closest("svg")) unpin(); });
document.addEventListener("keydown", e => { if (e.key === "Escape") unpin(); });

function label(i) { return `${i} ${D.residues[i - 1].name}`; }
function original(i) {
  const r = D.residues[i - 1];
  return r.original_residue === null || r.original_residue === undefined ? "" : `${r.original_name} ${r.original_residue}`;
}
function residues(x) { return x.residues.map(label).join(" \u2013 "); }
// The residues' names and numbers in the simulation, when selection.tsv gives them.
function simulation(x) {
  const o = x.residues.map(original);
  return o.every(s => s) ? [`in the simulation: ${o.join(" \u2013 ")}`] : [];
}
function kcal(h) { return (h * KCAL).toFixed(2).replace("-", "\u2212") + " kcal/mol"; }
function eh(h) { return h.toFixed(10).replace("-", "\u2212") + " Eh"; }
function category(p) { return p.names.slice().sort().join("\u2013"); }
function distance(d) { return d === null ? "\u2013" : d.toFixed(2); }
function pairTip(p) {
  return [residues(p), ...simulation(p), p.interaction === null ? "no value" :
    `increment beyond the embedding \u0394E\u2082 = ${kcal(p.interaction)} (${eh(p.interaction)})`,
    `Coulomb energy of their point charges ${kcal(p.coulomb)}`,
    p.first_order_energy === null ? "" :
      `first-order estimate of the pair's energy (\u0394E\u2082 + 2 Coulomb) ${kcal(p.first_order_energy)}`,
    `closest atoms ${distance(p.distance)} \u00c5`];
}
function tripleTip(x) {
  return [residues(x), ...simulation(x),
    `increment beyond the embedding \u0394E\u2083 = ${kcal(x.interaction)} (${eh(x.interaction)})`,
    `closest atoms of ${label(x.residues[2])} to the others: ${x.distances.map(distance).join(", ")} \u00c5`];
}

// ------------------------------------------------------------ convergence
function convergence() {
  const C = D.convergence, rows = C.rows, last = rows[rows.length - 1][1];
  const shift = C.relative ? last : 0;
  const pts = rows.map(([name, v], n) =>
    ({name: name, n: n, v: v === null || shift === null ? null : (v - shift) * KCAL}));
  const known = pts.filter(p => p.v !== null);
  const svg = newSvg("plot-convergence", 720, 290), box = {x: 80, y: 16, w: 600, h: 210};
  const vs = known.map(p => p.v).concat([0]);
  const yTitle = C.relative ? `E \u2212 E(${rows[rows.length - 1][0]}), kcal/mol` : "binding energy, kcal/mol";
  const [sx, sy] = frame(svg, box, [-0.5, rows.length - 0.5], padded(Math.min(...vs), Math.max(...vs)),
    "", yTitle, false);
  pts.forEach(p => svgText(svg, sx(p.n), box.y + box.h + 18, p.name, {"text-anchor": "middle"}));
  svgEl("polyline", {points: known.map(p => `${sx(p.n)},${sy(p.v)}`).join(" "), fill: "none",
    stroke: "#0072B2", "stroke-width": 2}, svg);
  const g = svgEl("g", {class: "marks", "data-count": known.length}, svg);
  known.forEach(p => {
    svgEl("circle", {cx: sx(p.n), cy: sy(p.v), r: 5, fill: "#0072B2", class: "mark-level", "data-k": p.n}, g);
    const below = sy(p.v) < box.y + box.h / 2;   // a label inside the frame
    svgText(svg, sx(p.n) + 9, sy(p.v) + (below ? 17 : -8), p.v.toFixed(2).replace("-", "\u2212"));
  });
  // Why the one-body point lies so far off, and what the step to the QM zone is.
  const one = pts[0];
  if (one.v !== null)
    svgText(svg, sx(0) + 75, sy(one.v) + (sy(one.v) < box.y + box.h / 2 ? 17 : 4),
      "the embedding counts every pair's electrostatics twice", {class: "annotation"});
  const zone = pts.findIndex(p => p.name === C.qm_zone);
  if (zone > 0 && pts[zone].v !== null && pts[zone - 1].v !== null)
    svgText(svg, (sx(zone - 1) + sx(zone)) / 2, Math.min(sy(pts[zone - 1].v), sy(pts[zone].v)) - 24,
      "\u2212 double-counting term", {"text-anchor": "middle", class: "annotation"});
  withTips(svg, n => [rows[n][0], rows[n][1] === null ? "no value" : eh(rows[n][1]),
    pts[n].v === null ? "" : C.relative ? `${pts[n].v.toFixed(2).replace("-", "\u2212")} kcal/mol from the last`
      : `binding energy ${pts[n].v.toFixed(2).replace("-", "\u2212")} kcal/mol`]);
}

// ------------------------------------------------------------ pairs against distance
function legend(svg, x, y, entries) {
  entries.forEach(([name, colour], n) => {
    svgEl("circle", {cx: x, cy: y + 18 * n, r: 5, fill: colour, "fill-opacity": 0.8}, svg);
    svgText(svg, x + 10, y + 18 * n + 4, name);
  });
}
function pairPlot() {
  const pairs = D.pairs.map((p, k) => ({p: p, k: k})).filter(x => x.p.interaction !== null && x.p.distance !== null);
  const cats = [...new Set(D.pairs.map(category))].sort();
  const colour = c => PALETTE[cats.indexOf(c) % PALETTE.length];
  const svg = newSvg("plot-pairs", 900, 430), box = {x: 80, y: 16, w: 640, h: 350};
  const ds = pairs.map(x => x.p.distance), es = pairs.map(x => x.p.interaction * KCAL);
  const cutoff = D.selection.pair_cutoff;
  const xd = [0, Math.max(cutoff, ...ds) * 1.04], yd = padded(Math.min(0, ...es), Math.max(0, ...es));
  const [sx, sy] = frame(svg, box, xd, yd, "distance of the closest atoms, \u00c5",
    "two-body increment beyond the embedding, kcal/mol");
  svgEl("line", {x1: sx(cutoff), x2: sx(cutoff), y1: box.y, y2: box.y + box.h, class: "cutoff"}, svg);
  svgText(svg, sx(cutoff) - 5, box.y + 14, `selection radius ${cutoff} \u00c5`, {"text-anchor": "end"});
  const g = svgEl("g", {class: "marks", "data-count": pairs.length}, svg);
  const r = pairs.length > 1500 ? 3 : pairs.length > 300 ? 4 : 5.5;
  for (const x of pairs)
    svgEl("circle", {cx: sx(x.p.distance).toFixed(1), cy: sy(x.p.interaction * KCAL).toFixed(1), r: r,
      fill: colour(category(x.p)), "fill-opacity": 0.75, stroke: "#fff", "stroke-width": 0.5,
      class: "mark-pair", "data-k": x.k}, g);
  legend(svg, box.x + box.w + 24, box.y + 10, cats.map(c => [c, colour(c)]));
  withTips(svg, k => pairTip(D.pairs[k]));
}

// ------------------------------------------------------------ pair map
function mapLimit() {
  const a = D.pairs.filter(p => p.interaction !== null).map(p => Math.abs(p.interaction * KCAL)).sort((x, y) => x - y);
  if (!a.length) return 1;
  const q = a[Math.min(a.length - 1, Math.floor(0.95 * (a.length - 1) + 0.5))];
  return q > 0 ? q : 1;
}
const BLUE = [33, 102, 172], WHITE = [247, 247, 247], RED = [178, 24, 43];
function diverging(t) {   // t in [-1, 1]
  const c = t < 0 ? BLUE : RED, s = Math.min(1, Math.abs(t));
  return `rgb(${WHITE.map((w, n) => Math.round(w + (c[n] - w) * s)).join(",")})`;
}
function pairMap() {
  const n = D.residues.length, size = Math.min(560, Math.max(240, n * 14)), cell = size / Math.max(n, 1);
  const svg = newSvg("plot-map", size + 240, size + 110), x0 = 90, y0 = 10;
  svgEl("rect", {x: x0, y: y0, width: size, height: size, fill: NO_PAIR}, svg);
  const lim = mapLimit();
  const g = svgEl("g", {class: "marks", "data-count": 2 * D.pairs.length, "data-residues": n}, svg);
  D.pairs.forEach((p, k) => {
    const [i, j] = p.residues, fill = p.interaction === null ? NOT_SELECTED : diverging(p.interaction * KCAL / lim);
    for (const [a, b] of [[i, j], [j, i]])
      svgEl("rect", {x: (x0 + (a - 1) * cell).toFixed(2), y: (y0 + (b - 1) * cell).toFixed(2), width: cell.toFixed(2),
        height: cell.toFixed(2), fill: fill, class: "mark-cell", "data-k": k}, g);
  });
  const every = Math.ceil(n / Math.floor(size / 13));
  for (let i = 1; i <= n; i++) {
    if ((i - 1) % every) continue;
    const c = (i - 0.5) * cell;
    svgText(svg, x0 - 5, y0 + c + 4, label(i), {"text-anchor": "end", class: "tick-residue"});
    svgText(svg, 0, 0, label(i),
      {"text-anchor": "end", transform: `translate(${x0 + c + 4},${y0 + size + 6}) rotate(-90)`});
  }
  // colour bar
  const bx = x0 + size + 40, bh = size * 0.7, by = y0 + (size - bh) / 2, steps = 60;
  for (let s = 0; s < steps; s++)
    svgEl("rect", {x: bx, y: by + s * bh / steps, width: 16, height: bh / steps + 0.5,
      fill: diverging(1 - 2 * s / (steps - 1))}, svg);
  svgEl("rect", {x: bx, y: by, width: 16, height: bh, fill: "none", class: "axis"}, svg);
  for (const v of [lim, lim / 2, 0, -lim / 2, -lim])
    svgText(svg, bx + 22, by + (lim - v) / (2 * lim) * bh + 4,
      (v === lim ? "\u2265 " : v === -lim ? "\u2264 " : "") +
      v.toFixed(lim >= 20 ? 0 : lim >= 2 ? 1 : 2).replace("-", "\u2212"));
  svgText(svg, 0, 0, "\u0394E\u2082 beyond the embedding, kcal/mol", {"text-anchor": "middle", class: "axis-title",
    transform: `translate(${bx + 88},${by + bh / 2}) rotate(90)`});
  withTips(svg, k => pairTip(D.pairs[k]));
}

// ------------------------------------------------------------ triples
function triplePlot() {
  const t = D.triples.map((x, k) => ({x: x, k: k})).filter(a => a.x.interaction !== null)
    .sort((a, b) => a.x.interaction - b.x.interaction);
  const svg = newSvg("plot-triples", 900, 320), box = {x: 80, y: 16, w: 780, h: 240};
  const es = t.map(a => a.x.interaction * KCAL);
  const [sx, sy] = frame(svg, box, [0.5 - 0.02 * Math.max(t.length, 1), t.length + 0.5 + 0.02 * Math.max(t.length, 1)],
    padded(Math.min(0, ...es), Math.max(0, ...es)), "triples, sorted by their three-body increment (rank)",
    "three-body increment, kcal/mol");
  const g = svgEl("g", {class: "marks", "data-count": t.length}, svg);
  const r = t.length > 1000 ? 2.5 : t.length > 200 ? 3.5 : 5;
  t.forEach((a, n) => svgEl("circle", {cx: sx(n + 1).toFixed(1), cy: sy(a.x.interaction * KCAL).toFixed(1), r: r,
    fill: a.x.interaction < 0 ? "#2166ac" : "#b2182b", "fill-opacity": 0.8, class: "mark-triple", "data-k": a.k}, g));
  withTips(svg, k => tripleTip(D.triples[k]));
}

for (const draw of [convergence, pairPlot, pairMap, triplePlot]) draw();
document.body.dataset.drawn = "yes";
