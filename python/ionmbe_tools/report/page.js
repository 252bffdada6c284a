"use strict";
// The figures are matplotlib's SVG, drawn once; this script only names what
// a mark shows: each mark carries its class and data-k, and the page's data
// hold the lines of its tooltip, written by ionmbe-report.
const TIPS = JSON.parse(document.getElementById("tips").textContent);
const tip = document.getElementById("tip");
let pinned = null;

function linesOf(mark) {
  const kind = mark.getAttribute("class"), k = mark.dataset.k;
  return TIPS[kind] && TIPS[kind][k];
}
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

for (const plot of document.querySelectorAll(".plot")) {
  plot.addEventListener("mouseover", e => {
    const lines = e.target.dataset && e.target.dataset.k !== undefined && linesOf(e.target);
    if (lines && !pinned) showTip(e, lines);
  });
  plot.addEventListener("mousemove", e => { if (!pinned && tip.style.display === "block") placeTip(e); });
  plot.addEventListener("mouseout", e => { if (!pinned && e.target.dataset && e.target.dataset.k !== undefined) hideTip(); });
  plot.addEventListener("click", e => {
    const lines = e.target.dataset && e.target.dataset.k !== undefined && linesOf(e.target);
    const same = pinned === e.target;
    unpin();
    if (!lines || same) return;
    pinned = e.target; pinned.classList.add("on"); showTip(e, lines);
    e.stopPropagation();
  });
}
document.addEventListener("click", e => { if (!e.target.closest || !e.target.closest(".plot")) unpin(); });
document.addEventListener("keydown", e => { if (e.key === "Escape") unpin(); });
document.body.dataset.drawn = "yes";
