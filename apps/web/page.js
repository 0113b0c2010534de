// The page around the simulated PC (lumigrab.js, web_main.cpp): the form
// that makes lumisim's command line, the monitor's canvas, the keys, and
// the run's files once it has ended.
//
// The emscripten module's script (lumigrab.js) declares globals of its own
// (run, ready, ...): this page's names stay inside one function.
(() => {
"use strict";

const $ = (id) => document.getElementById(id);
const form = $("command");
const screen = $("screen");
const screenContext = screen.getContext("2d");
let running = false;
let held = false;    // the finished picture stays on the monitor until a key closes it
let stopped = false; // Stop was pressed during the run
let picture = null;  // {name, bytes} of the chosen or dropped picture
let sink = null;     // where the program's output lines go now
const urls = [];     // object URLs of the last run's downloads
let consoleTimer = 0;
let frame = null;    // what the last frame said
let phase = "";      // the status's first words, which the live region announces
// The picture's pace as the monitor saw it: virtual time and columns drawn
// at the first frame that showed a column of it.
let progressStart = null;

// What the page's scripts and its test read: the last run's outcome and
// the monitor's last frame.
window.lumi = {ready: false, running: false, done: null, frame: null};

// The program's output, byte by byte as it writes it (a line the program
// leaves open, as "Press any key. ", shows too).
function output(byte) {
  if (sink && byte !== null) sink(String.fromCharCode(byte));
}

// emscripten's module: the output and the monitor's frames.
window.Module = {
  preRun: [() => Module.FS.init(null, output, output)],
  onFrame: (rgba, width, height, info) => {
    if (width === 0) {
      screenContext.fillStyle = "#000";
      screenContext.fillRect(0, 0, screen.width, screen.height);
    } else {
      if (screen.width !== width || screen.height !== height) {
        screen.width = width;
        screen.height = height;
      }
      screenContext.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0);
    }
    info.width = width;
    info.height = height;
    frame = window.lumi.frame = info;
    if (info.state !== "ended") showStatus(info);
  },
  onRuntimeInitialized: () => setUp(),
};

// The status: its first words in the live region (set only when they
// change, so a screen reader hears each step once), the figures after.
function setStatus(words, detail, label) {
  if (words !== phase) {
    phase = words;
    $("status").textContent = words;
    $("screen").setAttribute("aria-label", "The PC's monitor: " + label);
  }
  $("detail").textContent = detail;
}

function hexMode(mode) {
  return "mode " + mode.toString(16).toUpperCase().padStart(2, "0") + "h";
}

function duration(seconds) {
  if (seconds >= 60) return `${Math.floor(seconds / 60)} min ${Math.round(seconds % 60)} s`;
  return seconds >= 10 ? `${Math.round(seconds)} s` : `${seconds.toFixed(1)} s`;
}

function speedName() {
  const speed = $("speed").value;
  return speed === "realtime" || speed === "max" ? speed : speed + "×";
}

// How far the picture has got and how long it still takes at the speed
// chosen: the columns the monitor has seen drawn, at the pace it has seen
// them drawn (at first the pace of one picture in 640 fields).
function progress(info) {
  const columns = info.width, drawn = info.drawn;
  if (!progressStart || progressStart.mode !== info.mode || drawn < progressStart.drawn)
    progressStart = {mode: info.mode, drawn, seconds: info.virtualSeconds};
  let perSecond = columns / (640 * info.fieldSeconds);
  const seen = info.virtualSeconds - progressStart.seconds;
  if (seen >= 0.5 && drawn > progressStart.drawn) perSecond = (drawn - progressStart.drawn) / seen;
  const virtualLeft = (columns - drawn) / perSecond;
  const speed = $("speed").value;
  const factor = speed === "max" ? info.speed : speed === "realtime" ? 1 : Number(speed);
  let text = `column ${drawn} of ${columns} (${Math.floor((100 * drawn) / columns)}%)`;
  if (factor > 0 && drawn < columns) text += `, about ${duration(virtualLeft / factor)} left at ${speedName()}`;
  return text;
}

function showStatus(info) {
  const mode = hexMode(info.mode);
  const time = `PC time ${info.virtualSeconds.toFixed(1)} s`;
  const faults = info.faults ? ` · ${info.faults} protocol faults` : "";
  if (info.state === "waiting") {
    setStatus("Waiting for a key", `${mode} · type on the monitor or press Enter below · ${time}`,
              `${info.graphics ? "the picture" : "the program's text"}, waiting for a key`);
  } else if (info.state === "paused") {
    setStatus("Paused", `${mode} · ${info.graphics && info.drawn ? progress(info) + " · " : ""}Pause resumes · ${time}`,
              "the machine paused");
  } else if (info.graphics && info.drawn > 0) {
    setStatus("Capturing", `${mode} · ${progress(info)} · ${time}${faults}`,
              `the picture being drawn column by column in ${mode}, ${info.width} × ${info.height}`);
  } else if (info.graphics) {
    setStatus("Starting the capture", `${mode} · the driver finds the card and lines the picture up · ${time}`,
              `${mode} set, the picture not begun`);
  } else {
    setStatus("Running", `${mode}, text · ${time}`, "the program's text");
  }
  $("pause").textContent = info.state === "paused" ? "Resume" : "Pause";
  $("pause").setAttribute("aria-pressed", info.state === "paused" ? "true" : "false");
}

// What the line under the monitor says about its keys.
function showMonitorKeys() {
  const focused = document.activeElement === $("monitor");
  $("monitor-keys").textContent =
      running ? (focused ? "Keys typed here go to the PC. Tab leaves the monitor."
                         : "Click here or Tab to the monitor to type to the PC.")
      : held ? (focused ? "Any key closes the picture. Tab leaves the monitor."
                        : "Click here or Tab to the monitor, then press a key to close the picture.")
      : "Run starts the command; during a run the monitor takes keys while it has the focus.";
}

// Runs lumisim with `args`; resolves to its status and output.
async function lumisim(args) {
  let text = "";
  sink = (chars) => { text += chars; };
  const status = await Module.ccall("lumi_run", "number", ["string"], [args.join("\n")], {async: true});
  sink = null;
  return {status, output: text};
}

async function setUp() {
  // The modes and the processors, as lumisim lists them.
  const modes = await lumisim(["--modes"]);
  for (const line of modes.output.split("\n")) {
    const f = line.split(" ");
    if (line.startsWith("#") || f.length < 10) continue;
    const option = document.createElement("option");
    option.value = f[0];
    option.textContent = `${f[0]}: ${f[3]} x ${f[4]}, ${1 << (f[5] * f[6])} colours, ${f[2]}${f[8] === "1" ? "" : " (not saved)"}`;
    form.m.append(option);
  }
  const cpus = await lumisim(["--cpu", "list"]);
  for (const line of cpus.output.split("\n")) {
    const m = line.match(/^(\S+)\s+(.*)$/);
    if (!m) continue;
    const option = document.createElement("option");
    option.value = m[1];
    option.textContent = `${m[1]}: ${m[2]}`;
    form.cpu.append(option);
  }
  $("run").disabled = false;
  $("run").textContent = "Run";
  showCommand();
  window.lumi.ready = true;
}

// The machine options and the driver's arguments the form asks for.
function commandArgs() {
  const f = form;
  const machine = [];
  if (f.scene.value === "testcard:moving") machine.push("--scene", "testcard:moving");
  if (f.scene.value === "picture") machine.push("--scene", picture ? "/scenes/" + picture.name : "(no picture chosen)");
  if (f.adapter.value !== "auto") machine.push("--adapter", f.adapter.value);
  if (f.cpu.value && f.cpu.selectedIndex > 0) machine.push("--cpu", f.cpu.value);
  if (f.noboard.checked) machine.push("--board", "none");
  else if (f.board.value.trim() !== "" && f.board.value.trim() !== "0x220") machine.push("--board", f.board.value.trim());
  if (f.loss.value !== "") machine.push("--signal-loss-after", f.loss.value);
  if (f.keys.value === "auto") machine.push("--keys", "auto");
  const driver = [];
  for (const letter of ["b", "k", "m", "h", "v", "p", "d"])
    if (f[letter].value !== "") driver.push("/" + letter + f[letter].value);
  if (f.c.checked) driver.push("/c");
  if (f.file.value.trim() !== "") driver.push(f.file.value.trim());
  return {machine, driver};
}

function showCommand() {
  const {machine, driver} = commandArgs();
  const speed = $("speed").value;
  const quote = (a) => (/^[\w.:\/=+-]+$/.test(a) ? a : "'" + a.replace(/'/g, "'\\''") + "'");
  $("command-line").textContent =
      ["lumisim", ...machine, "--speed", speed, "--", ...driver].map(quote).join(" ");
  $("picture-label").hidden = $("picture-name").hidden = form.scene.value !== "picture";
}

function setRunning(on) {
  running = on;
  window.lumi.running = on;
  $("run").disabled = on;
  for (const id of ["key-enter", "key-esc", "pause", "stop"]) $(id).disabled = !on;
  if (!on) {
    $("pause").textContent = "Pause";
    $("pause").setAttribute("aria-pressed", "false");
  }
  showMonitorKeys();
}

// The finished picture stays on the monitor with `line` over it, until a
// key typed at the monitor or the next run closes it.
function hold(line) {
  held = true;
  $("held").textContent = line + " · any key closes";
  $("held").hidden = false;
  showMonitorKeys();
}

// Closing the held picture turns the monitor off, as a PC's screen goes
// dark once the window of an emulator is closed.
function closeHeld() {
  held = false;
  $("held").hidden = true;
  screenContext.fillStyle = "#000";
  screenContext.fillRect(0, 0, screen.width, screen.height);
  setStatus("Closed", "the picture stays below, with the run's files", "off; Run starts the command again");
  showMonitorKeys();
}

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], {type}));
  urls.push(url);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.textContent = `${name} (${bytes.length.toLocaleString("en-US")} bytes)`;
  return a;
}

function readFile(path) {
  try {
    return Module.FS.readFile(path);
  } catch (e) {
    return null;
  }
}

// The form's field that each of the machine's options comes from, for an
// option the machine refuses.
const OPTION_FIELDS = [
  [/^--board:? /, "Card's port"], [/^--signal-loss-after:? /, "Signal lost after"], [/^--scene:? /, "Picture"],
  [/^cannot read the scene /, "Picture"], [/^--cpu:? /, "Processor"], [/^--adapter:? /, "Adapter"],
  [/^--speed:? /, "Speed"],
];

// The machine's own refusals speak of its command line ("(lumisim --help
// lists the options)"); on the page they name the form's field instead,
// and a picture by the name it was chosen under.
function pageError(console) {
  const lines = console.split("\n").filter((l) => l.startsWith("lumisim: ") && !l.startsWith("lumisim: warning"));
  if (!lines.length) return null;
  const message = lines[0].slice("lumisim: ".length).replace(/\/scenes\//g, "").replace(/\.$/, "");
  for (const [option, field] of OPTION_FIELDS)
    if (option.test(message))
      return `${field}: ${message.replace(option, "")}. Correct the field “${field}” in the form and Run again`;
  return `${message}. Correct the form and Run again`;
}

function withoutHelpLine(text) {
  return text.replace(/\n?\(lumisim --help lists the options\)\n?/g, "\n");
}

async function run(event) {
  if (event) event.preventDefault();
  if (running || !window.lumi.ready) return;
  const {machine, driver} = commandArgs();
  if (form.scene.value === "picture") {
    if (!picture) {
      $("picture-name").textContent = "Choose a picture first (or drop one on the page).";
      form.picture.focus();
      return;
    }
    try { Module.FS.mkdir("/scenes"); } catch (e) {}
    Module.FS.writeFile("/scenes/" + picture.name, picture.bytes);
  }
  // The driver takes its last argument as the file name whatever it is: with
  // the field empty it would print its usage, or save a picture named after
  // the last option.
  if (form.file.value.trim() === "") {
    setStatus("Not started", "File name: the driver needs the name of the picture to save. " +
              "Correct the field “File name” in the form and Run again", "the run did not start");
    form.file.focus();
    return;
  }
  const args = [...machine, "--speed", $("speed").value, "--drive", "/c",
                "--report", "/out/report.json", "--screenshot", "/out/screen.png", "--", ...driver];
  while (urls.length) URL.revokeObjectURL(urls.pop());
  $("results").hidden = true;
  $("console").textContent = "";
  window.lumi.done = null;
  held = false;
  stopped = false;
  progressStart = null;
  frame = window.lumi.frame = null;
  $("held").hidden = true;
  screenContext.fillStyle = "#000";
  screenContext.fillRect(0, 0, screen.width, screen.height);
  setRunning(true);
  setStatus("Starting", "", "the run starting");
  $("monitor").focus();
  let text = "";
  sink = (chars) => {
    text += chars;
    if (!consoleTimer) consoleTimer = setTimeout(() => { consoleTimer = 0; $("console").textContent = withoutHelpLine(text); }, 50);
  };
  const started = performance.now();
  const status = await Module.ccall("lumi_run", "number", ["string"], [args.join("\n")], {async: true});
  const seconds = (performance.now() - started) / 1000;
  sink = null;
  clearTimeout(consoleTimer);
  consoleTimer = 0;
  $("console").textContent = withoutHelpLine(text);
  // A button pressed by keyboard (Stop) is disabled now: the focus goes
  // back to the monitor rather than to nowhere.
  const focus = document.activeElement;
  setRunning(false);
  if (!focus || focus === document.body || focus.disabled) $("monitor").focus();
  showResults(status, seconds, text);
}

function showResults(status, seconds, text) {
  const files = {};
  const links = $("downloads");
  links.textContent = "";
  let names = [];
  try { names = Module.FS.readdir("/c").filter((n) => n !== "." && n !== ".."); } catch (e) {}
  for (const name of names) {
    const bytes = readFile("/c/" + name);
    if (!bytes) continue;
    files[name] = bytes;
    links.append(download(name, bytes, "application/octet-stream"), " ");
  }
  const png = readFile("/out/screen.png");
  const last = $("last");
  $("last-picture").hidden = !png;
  if (png) {
    files["screen.png"] = png;
    links.append(download("screen.png", png, "image/png"), " ");
    const image = new Image();
    image.onload = () => {
      last.width = image.width;
      last.height = image.height;
      last.getContext("2d").drawImage(image, 0, 0);
      // Small pictures at twice their size, their pixels as blocks.
      last.style.width = (image.width <= 320 ? image.width * 2 : image.width) + "px";
      window.lumi.done.pictureShown = true;
    };
    image.src = urls[urls.length - 1];
  }
  const report = readFile("/out/report.json");
  const reportText = report ? new TextDecoder().decode(report) : "";
  if (report) links.append(download("report.json", report, "application/json"));
  $("report").textContent = reportText;

  // What became of the picture, in the words the held picture shows.
  // The driver's last word, not its "Press any key" after an error.
  const consoleLines = text.split("\n").map((l) => l.trim())
      .filter((l) => l && !l.startsWith("lumisim: ") && !l.startsWith("(lumisim ") && !l.startsWith("Press any key"));
  const lastLine = consoleLines.length ? consoleLines[consoleLines.length - 1] : "";
  const saved = names.filter((n) => files[n]);
  const f = frame;
  const size = f && f.held ? `${f.width} × ${f.height}` : "";
  let what;
  const refused = status === 2 ? pageError(text) : null;
  if (stopped) what = "Stopped: the run was interrupted and nothing was saved";
  else if (refused) what = "The run did not start: " + refused;
  else if (status === 0 && saved.length)
    what = `Saved ${saved[0]}${size ? ", " + size : ""}, ${files[saved[0]].length.toLocaleString("en-US")} bytes`;
  else if (f && f.held && /Can not grab this graphic mode/.test(text))
    what = "Super VGA: the driver saves no file; screen.png below keeps the picture";
  else what = lastLine.replace(/\.?$/, "") || `Exit status ${status}`;
  const virtual = f ? f.virtualSeconds : 0;
  const times = refused ? "" : ` after ${virtual.toFixed(2)} s of the PC's time (${seconds.toFixed(2)} s of yours)`;
  $("outcome").textContent = `${what}. Exit status ${status}${times}` +
      (names.length || refused ? "." : "; the drive C: holds no file.");
  const clock = refused ? "" : ` · PC time ${virtual.toFixed(2)} s, wall ${seconds.toFixed(2)} s`;
  setStatus(stopped ? "Stopped" : refused ? "Not started" : "Ended", `${what} · exit status ${status}${clock}`,
            f && f.held ? `the finished picture, ${size}, held: ${what}` : "the text the program left");
  if (f && f.held) hold(what);
  $("results").hidden = false;
  window.lumi.done = {status, seconds, virtualSeconds: virtual, stopped, files, report: reportText, console: text,
                      outcome: $("outcome").textContent, pictureShown: false};
}

// A key typed at the monitor: the byte the PC's BIOS gives for it, or 00h
// and the scan code for a key without one.  Tab is the page's: it leaves
// the monitor, as it leaves any other part of the page.
const SCAN_CODES = {
  F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41, F8: 0x42, F9: 0x43, F10: 0x44,
  Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, ArrowLeft: 0x4b, ArrowRight: 0x4d, End: 0x4f, ArrowDown: 0x50,
  PageDown: 0x51, Insert: 0x52, Delete: 0x53,
};
const ASCII_KEYS = {Enter: 13, Escape: 27, Backspace: 8};

function keyBytes(event) {
  if (event.ctrlKey && /^[a-z]$/i.test(event.key)) return [event.key.toLowerCase().charCodeAt(0) - 96];
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  if (event.key in ASCII_KEYS) return [ASCII_KEYS[event.key]];
  if (event.key in SCAN_CODES) return [0, SCAN_CODES[event.key]];
  if (event.key.length === 1 && event.key.charCodeAt(0) < 128) return [event.key.charCodeAt(0)];
  return null;
}

function pressKey(bytes) {
  if (!running) return;
  for (const b of bytes) Module._lumi_key(b);
}

// The monitor takes keys only while it has the focus: elsewhere Enter and
// Space press the page's buttons and Tab moves on.
$("monitor").addEventListener("keydown", (event) => {
  if (event.key === "Tab" || event.target !== $("monitor")) return;
  if (held && !running) {
    if (["Shift", "Control", "Alt", "Meta"].includes(event.key)) return;
    event.preventDefault();
    closeHeld();
    return;
  }
  if (!running) return;
  const bytes = keyBytes(event);
  if (!bytes) return;
  event.preventDefault();
  pressKey(bytes);
});
// Once the focus has moved (during "blur" it is on its way).
$("monitor").addEventListener("focus", () => setTimeout(showMonitorKeys));
$("monitor").addEventListener("blur", () => setTimeout(showMonitorKeys));
$("monitor").addEventListener("mousedown", () => $("monitor").focus());

function choosePicture(file, dropped) {
  if (!file) return;
  file.arrayBuffer().then((buffer) => {
    const name = file.name.replace(/[^\w.-]/g, "_") || "picture";
    picture = {name, bytes: new Uint8Array(buffer)};
    form.scene.value = "picture";
    // A dropped file goes into the file input too, which then names it
    // instead of "No file chosen".
    if (dropped) {
      try {
        const transfer = new DataTransfer();
        transfer.items.add(file);
        form.picture.files = transfer.files;
      } catch (e) {}
    }
    $("picture-name").textContent = `${file.name} (${buffer.byteLength.toLocaleString("en-US")} bytes)` +
        (dropped ? ", dropped on the page" : "");
    showCommand();
  });
}

// While a file is dragged over the page the page says where it goes; the
// highlight goes once the drags stop coming (dragleave fires for every
// element the pointer crosses, so it is no sign of leaving the page).
let dragTimer = 0;
function dragging(on) {
  document.body.classList.toggle("dragging", on);
  $("drop-note").hidden = !on;
}
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  if (!event.dataTransfer || !Array.from(event.dataTransfer.types).includes("Files")) return;
  dragging(true);
  clearTimeout(dragTimer);
  dragTimer = setTimeout(() => dragging(false), 300);
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  clearTimeout(dragTimer);
  dragging(false);
  if (event.dataTransfer && event.dataTransfer.files.length) choosePicture(event.dataTransfer.files[0], true);
});

addEventListener("DOMContentLoaded", () => {
  form.addEventListener("input", showCommand);
  form.addEventListener("change", showCommand);
  form.addEventListener("submit", run);
  form.picture.addEventListener("change", () => choosePicture(form.picture.files[0], false));
  $("speed").addEventListener("change", () => {
    showCommand();
    // A run in progress takes the new speed at once.
    const speed = $("speed").value;
    if (running) Module._lumi_speed(speed === "max" ? 0 : speed === "realtime" ? 1 : Number(speed));
  });
  $("key-enter").addEventListener("click", () => { pressKey([13]); $("monitor").focus(); });
  $("key-esc").addEventListener("click", () => { pressKey([27]); $("monitor").focus(); });
  $("pause").addEventListener("click", () => { if (running) Module._lumi_pause(); });
  $("stop").addEventListener("click", () => {
    if (!running) return;
    stopped = true;
    Module._lumi_stop();
  });
  showCommand();
  showMonitorKeys();
});
})();
