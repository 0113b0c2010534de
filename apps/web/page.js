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
let picture = null;  // {name, bytes} of the chosen or dropped picture
let sink = null;     // where the program's output lines go now
const urls = [];
let consoleTimer = 0;     // object URLs of the last run's downloads

// What the page's scripts and its test read: the last run's outcome.
window.lumi = {ready: false, running: false, done: null};

// The program's output, byte by byte as it writes it (a line the program
// leaves open, as "Press any key. ", shows too).
function output(byte) {
  if (sink && byte !== null) sink(String.fromCharCode(byte));
}

// emscripten's module: the output and the monitor's frames.
window.Module = {
  preRun: [() => Module.FS.init(null, output, output)],
  onFrame: (rgba, width, height, status, ended) => {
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
    $("status").textContent = status;
  },
  onRuntimeInitialized: () => setUp(),
};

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
}

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], {type}));
  urls.push(url);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.textContent = `${name} (${bytes.length} bytes)`;
  return a;
}

function readFile(path) {
  try {
    return Module.FS.readFile(path);
  } catch (e) {
    return null;
  }
}

async function run(event) {
  if (event) event.preventDefault();
  if (running || !window.lumi.ready) return;
  const {machine, driver} = commandArgs();
  if (form.scene.value === "picture") {
    if (!picture) {
      $("picture-name").textContent = "Choose a picture first (or drop one on the page).";
      return;
    }
    try { Module.FS.mkdir("/scenes"); } catch (e) {}
    Module.FS.writeFile("/scenes/" + picture.name, picture.bytes);
  }
  const args = [...machine, "--speed", $("speed").value, "--drive", "/c",
                "--report", "/out/report.json", "--screenshot", "/out/screen.png", "--", ...driver];
  while (urls.length) URL.revokeObjectURL(urls.pop());
  $("results").hidden = true;
  $("console").textContent = "";
  window.lumi.done = null;
  setRunning(true);
  $("monitor").focus();
  let text = "";
  sink = (chars) => {
    text += chars;
    if (!consoleTimer) consoleTimer = setTimeout(() => { consoleTimer = 0; $("console").textContent = text; }, 50);
  };
  const started = performance.now();
  const status = await Module.ccall("lumi_run", "number", ["string"], [args.join("\n")], {async: true});
  const seconds = (performance.now() - started) / 1000;
  sink = null;
  $("console").textContent = text;
  setRunning(false);
  showResults(status, seconds);
}

function showResults(status, seconds) {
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
  $("outcome").textContent = `Exit status ${status}, after ${seconds.toFixed(2)} s` +
      (names.length ? "." : "; the drive C: holds no file.");
  $("results").hidden = false;
  window.lumi.done = {status, seconds, files, report: reportText, console: $("console").textContent,
                      pictureShown: false};
}

// A key typed at the monitor: the byte the PC's BIOS gives for it, or 00h
// and the scan code for a key without one.
const SCAN_CODES = {
  F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41, F8: 0x42, F9: 0x43, F10: 0x44,
  Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, ArrowLeft: 0x4b, ArrowRight: 0x4d, End: 0x4f, ArrowDown: 0x50,
  PageDown: 0x51, Insert: 0x52, Delete: 0x53,
};
const ASCII_KEYS = {Enter: 13, Escape: 27, Backspace: 8, Tab: 9};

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

document.addEventListener("keydown", (event) => {
  if (!running) return;
  const target = event.target;
  if (target !== document.body && target !== $("monitor") && target.tagName !== "BUTTON") return;
  const bytes = keyBytes(event);
  if (!bytes) return;
  event.preventDefault();
  pressKey(bytes);
});

function choosePicture(file) {
  if (!file) return;
  file.arrayBuffer().then((buffer) => {
    const name = file.name.replace(/[^\w.-]/g, "_") || "picture";
    picture = {name, bytes: new Uint8Array(buffer)};
    form.scene.value = "picture";
    $("picture-name").textContent = `${file.name} (${buffer.byteLength} bytes)`;
    showCommand();
  });
}

document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
  event.preventDefault();
  if (event.dataTransfer && event.dataTransfer.files.length) choosePicture(event.dataTransfer.files[0]);
});

addEventListener("DOMContentLoaded", () => {
  form.addEventListener("input", showCommand);
  form.addEventListener("change", showCommand);
  form.addEventListener("submit", run);
  form.picture.addEventListener("change", () => choosePicture(form.picture.files[0]));
  $("speed").addEventListener("change", () => {
    showCommand();
    // A run in progress takes the new speed at once.
    const speed = $("speed").value;
    if (running) Module._lumi_speed(speed === "max" ? 0 : speed === "realtime" ? 1 : Number(speed));
  });
  $("key-enter").addEventListener("click", () => { pressKey([13]); $("monitor").focus(); });
  $("key-esc").addEventListener("click", () => { pressKey([27]); $("monitor").focus(); });
  $("pause").addEventListener("click", () => { if (running) Module._lumi_pause(); });
  $("stop").addEventListener("click", () => { if (running) Module._lumi_stop(); });
  showCommand();
});
})();
