// The front panel: asks the server for shapes and imports (ondactl's code
// makes them), previews and edits the samples on a canvas, and sends changes
// with the password. Plain JavaScript and a canvas: the preview is also where
// one draws, sample by sample, which a plotting library would only wrap.
"use strict";

const $ = (id) => document.getElementById(id);
let facts = null;      // the selected instrument's /panel/state
let samples = [];      // the waveform being edited, in the instrument's values
const undoStack = [];  // earlier waveforms, the latest last
const mostUndo = 50;

function instrument() { return $("instrument").value || "0"; }

function say(text, refused) {
  $("message").textContent = text;
  $("message").classList.toggle("refused", Boolean(refused));
}

async function getJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  const json = await response.json();
  if (!response.ok) throw new Error(json.error || response.statusText);
  return json;
}

async function send(path, body) {
  const response = await fetch(path, {
    method: "POST",
    headers: { "X-Ondaro-Password": $("password").value, "Content-Type": "text/plain" },
    body: body === undefined ? "" : body,
  });
  const json = await response.json();
  if (!response.ok) throw new Error(json.error || response.statusText);
  return json;
}

function remember() {
  undoStack.push(samples.slice());
  if (undoStack.length > mostUndo) undoStack.shift();
  $("undo").disabled = false;
}

function setSamples(next, keepUndo) {
  if (!keepUndo && samples.length > 0) remember();
  samples = next;
  draw();
}

// The window of samples shown: all of them, or 1/zoom of them from the position.
function shownRange() {
  const zoom = Number($("zoom").value);
  const count = Math.max(1, Math.ceil(samples.length / zoom));
  const first = Math.round((samples.length - count) * Number($("pan").value) / 1000);
  return { first, count };
}

function geometry(canvas) {
  const top = facts ? facts.max_value : 1;
  const margin = 4;
  return {
    top, margin,
    x: (i, range) => margin + (i - range.first + 0.5) * (canvas.width - 2 * margin) / range.count,
    y: (v) => canvas.height - margin - v * (canvas.height - 2 * margin) / top,
    index: (px, range) => range.first +
      Math.floor((px - margin) * range.count / (canvas.width - 2 * margin)),
    value: (py) => Math.round((canvas.height - margin - py) * top / (canvas.height - 2 * margin)),
  };
}

function draw() {
  const canvas = $("preview");
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(canvas.clientWidth * ratio);
  canvas.height = Math.round(canvas.clientHeight * ratio);
  const context = canvas.getContext("2d");
  context.clearRect(0, 0, canvas.width, canvas.height);
  const g = geometry(canvas);
  context.strokeStyle = "#bbb";
  context.lineWidth = 1;
  context.fillStyle = "#555";
  context.font = `${Math.round(11 * ratio)}px sans-serif`;
  for (const v of [0, Math.ceil(g.top / 2), g.top]) {
    context.beginPath();
    context.moveTo(0, g.y(v));
    context.lineTo(canvas.width, g.y(v));
    context.stroke();
    context.textBaseline = v === g.top ? "top" : "bottom";
    context.fillText(String(v), g.margin + 2 * ratio, g.y(v) + (v === g.top ? 2 : -2) * ratio);
  }
  if (samples.length === 0) return;
  const range = shownRange();
  context.textBaseline = "bottom";
  context.textAlign = "right";
  context.fillText(`[${range.first}]..[${range.first + range.count - 1}]`,
    canvas.width - g.margin - 2 * ratio, canvas.height - g.margin - 2 * ratio);
  context.textAlign = "left";
  context.strokeStyle = "#1a5fb4";
  context.lineWidth = Math.max(1, ratio * 1.5);
  context.beginPath();
  for (let i = range.first; i < range.first + range.count; ++i) {
    const v = Math.min(Math.max(samples[i], 0), g.top);
    if (i === range.first) context.moveTo(g.x(i, range), g.y(v));
    else context.lineTo(g.x(i, range), g.y(v));
  }
  context.stroke();
  // Samples the instrument cannot take, marked where they are clipped to the edge.
  let outside = 0;
  let firstOutside = -1;
  context.fillStyle = "#c01c28";
  for (let i = 0; i < samples.length; ++i) {
    if (samples[i] >= 0 && samples[i] <= g.top) continue;
    if (firstOutside < 0) firstOutside = i;
    ++outside;
    if (i >= range.first && i < range.first + range.count) {
      const v = samples[i] < 0 ? 0 : g.top;
      context.fillRect(g.x(i, range) - 2 * ratio, g.y(v) - 2 * ratio, 4 * ratio, 4 * ratio);
    }
  }
  let text = `${samples.length} samples, values 0..${g.top} (instrument units); showing ` +
    `[${range.first}]..[${range.first + range.count - 1}]`;
  if (outside > 0) {
    text += `. ${outside} outside 0..${g.top}, the first at [${firstOutside}]: ` +
      `${samples[firstOutside]}`;
  }
  if (cursor >= range.first && cursor < range.first + range.count) {
    context.strokeStyle = "#e66100";
    context.beginPath();
    context.moveTo(g.x(cursor, range), 0);
    context.lineTo(g.x(cursor, range), canvas.height);
    context.stroke();
  }
  $("caption").textContent = text;
  $("caption").classList.toggle("outside", outside > 0);
  canvas.setAttribute("aria-label", `Preview: ${text}`);
}

// Freehand drawing: each sample under the stroke takes the stroke's height,
// whole samples and whole values only; the samples skipped between two pointer
// events are filled in on the line between them.
let stroke = null;
function pointerAt(event) {
  const canvas = $("preview");
  const box = canvas.getBoundingClientRect();
  const ratio = canvas.width / box.width;
  const g = geometry(canvas);
  const range = shownRange();
  const index = Math.min(Math.max(g.index((event.clientX - box.left) * ratio, range), range.first),
    range.first + range.count - 1);
  return { index, value: Math.min(Math.max(g.value((event.clientY - box.top) * ratio), 0), g.top) };
}
function paint(from, to) {
  const steps = Math.abs(to.index - from.index);
  for (let s = 0; s <= steps; ++s) {
    const t = steps === 0 ? 1 : s / steps;
    const i = Math.round(from.index + (to.index - from.index) * t);
    samples[i] = Math.round(from.value + (to.value - from.value) * t);
  }
}
$("preview").addEventListener("pointerdown", (event) => {
  if (samples.length === 0 || !facts) return;
  $("preview").setPointerCapture(event.pointerId);
  remember();
  stroke = pointerAt(event);
  paint(stroke, stroke);
  draw();
});
$("preview").addEventListener("pointermove", (event) => {
  if (!stroke) return;
  const next = pointerAt(event);
  paint(stroke, next);
  stroke = next;
  draw();
});
for (const end of ["pointerup", "pointercancel"]) {
  $("preview").addEventListener(end, () => { stroke = null; });
}

// The keyboard's way to edit: arrows left and right move the cursor a
// sample, up and down move that sample by 1/64 of the range (with Shift, by
// one value); the cursor is drawn as a vertical line.
let cursor = -1;
$("preview").addEventListener("keydown", (event) => {
  if (samples.length === 0 || !facts) return;
  const step = event.shiftKey ? 1 : Math.max(1, Math.round(facts.max_value / 64));
  if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
    cursor = Math.min(Math.max(cursor + (event.key === "ArrowLeft" ? -1 : 1), 0),
      samples.length - 1);
  } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
    if (cursor < 0) cursor = 0;
    remember();
    const moved = samples[cursor] + (event.key === "ArrowUp" ? step : -step);
    samples[cursor] = Math.min(Math.max(moved, 0), facts.max_value);
  } else {
    return;
  }
  event.preventDefault();
  draw();
  say(`[${cursor}]: ${samples[cursor]}`);
});

$("undo").addEventListener("click", () => {
  if (undoStack.length === 0) return;
  samples = undoStack.pop();
  $("undo").disabled = undoStack.length === 0;
  draw();
});
$("zoom").addEventListener("input", draw);
$("pan").addEventListener("input", draw);
window.addEventListener("resize", draw);

async function makeShape() {
  const query = new URLSearchParams({
    instrument: instrument(), shape: $("shape").value, samples: $("samples").value,
    amplitude: $("amplitude").value, offset: $("offset").value, cycles: $("cycles").value,
    seed: $("seed").value,
  });
  try {
    const json = await getJson(`/panel/shape?${query}`);
    setSamples(json.samples);
    say(`${$("shape").value}: ${json.samples.length} samples`);
  } catch (error) {
    say(error.message, true);
  }
}
$("make").addEventListener("click", makeShape);

$("file").addEventListener("change", async () => {
  const file = $("file").files[0];
  if (!file) return;
  try {
    const response = await fetch(
      `/panel/import?instrument=${instrument()}&scale=${$("scale").value}`,
      { method: "POST", body: file });
    const json = await response.json();
    if (!response.ok) throw new Error(json.error);
    setSamples(json.samples);
    say(`${file.name}: ${json.samples.length} samples`);
  } catch (error) {
    say(`${file.name}: ${error.message}`, true);
  }
});

$("download-csv").addEventListener("click", () => {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([samples.join("\n") + "\n"], { type: "text/csv" }));
  link.download = "waveform.csv";
  link.click();
  URL.revokeObjectURL(link.href);
});

function change(label, path, body) {
  return async () => {
    try {
      const json = await send(`${path}${path.includes("?") ? "&" : "?"}instrument=${instrument()}`,
        body && body());
      $("last-error").textContent = json.last_error;
      say(`${label}: done`);
    } catch (error) {
      say(`${label} refused: ${error.message}`, true);
    }
    refresh();
  };
}
$("play").addEventListener("click", change("Play", "/panel/play", () => samples.join(",")));
$("play-once").addEventListener("click",
  change("Play once", "/panel/play-once", () => samples.join(",")));
$("restart").addEventListener("click", change("Restart", "/panel/restart"));
$("stop").addEventListener("click", change("Stop", "/panel/stop"));
$("set-timing").addEventListener("click", () => change("Timing",
  `/panel/timing?reload=${encodeURIComponent($("reload").value)}` +
  `&time_base=${encodeURIComponent($("time-base").value || 0)}`)());

// The instrument's state, polled: the status byte shows without a reload.
let timingShown = "";
async function refresh() {
  try {
    const state = await getJson(`/panel/state?instrument=${instrument()}`);
    const first = facts === null;
    facts = state;
    $("status").textContent = state.status === null ? "-" : String(state.status);
    $("output-state").textContent = state.output ? "playing" : "off";
    $("last-error").textContent = state.last_error;
    const cells = document.querySelectorAll("table")[Number(instrument())];
    for (const row of cells ? cells.rows : []) {
      if (row.cells[0].textContent === "status" && state.status !== null) {
        row.cells[1].textContent = `status byte ${state.status}`;
      }
    }
    const timing = `${state.reload}/${state.time_base}`;
    if (timing !== timingShown) {
      timingShown = timing;
      $("reload").value = state.reload;
      $("reload").max = state.max_reload;
      $("time-base").disabled = state.time_base === null;
      $("time-base").value = state.time_base === null ? "" : state.time_base;
      if (state.max_time_base !== null) $("time-base").max = state.max_time_base;
    }
    $("read-only").hidden = state.writable;
    for (const id of ["play", "play-once", "restart", "stop", "set-timing", "password"]) {
      $(id).disabled = !state.writable;
    }
    const capture = $("download-capture");
    capture.hidden = !state.capture;
    capture.href = `/panel/capture?instrument=${instrument()}`;
    if (first) {
      $("shape").replaceChildren(...state.shapes.map((name) => new Option(name, name)));
      $("samples").max = state.max_samples;
      $("amplitude").value = state.default_amplitude;
      $("offset").value = state.default_offset;
      $("amplitude").max = $("offset").max = state.max_value;
      makeShape();
    }
  } catch (error) {
    $("status").textContent = "?";
    say(`state: ${error.message}`, true);
  }
}

function start() {
  const tables = document.querySelectorAll("table");
  $("instrument").replaceChildren(...[...tables].map((_, k) => new Option(`Instrument ${k}`, k)));
  $("instrument").addEventListener("change", () => { facts = null; timingShown = ""; refresh(); });
  refresh();
  setInterval(refresh, 1000);
}
start();
