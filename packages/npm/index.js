// The path of the program from this platform's package (or built here), and the expected bytes of every case.
"use strict";

const childProcess = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const platforms = require("./platforms.json");
const { cases } = require("./expected.json");
const { version } = require("./package.json");

const SOURCES = ["src/main.cpp", "src/messages.h"];
const COMPILERS = ["c++", "clang++", "g++"];
const PROGRAM = process.platform === "win32" ? "GalvorenThimbrax.exe" : "GalvorenThimbrax";
// How long a process waits for another's build, and after how long a lock whose holder is gone
// (its pid dead on this host) or that is this old is taken as left over.
const LOCK_WAIT_MS = 10 * 60 * 1000;
const LOCK_STALE_MS = 5 * 60 * 1000;

// The key of this machine's package: process.platform-process.arch, and on 32-bit Arm the float
// ABI that its Node was built for, since armhf and armel programs both say "arm".
function platformKey() {
  let key = `${process.platform}-${process.arch}`;
  if (process.arch === "arm") {
    key += process.config.variables.arm_float_abi === "hard" ? "-gnueabihf" : "-gnueabi";
  }
  return key;
}

let built;

function binaryPath() {
  if (process.env.GALVORENTHIMBRAX_BINARY_PATH) {
    return process.env.GALVORENTHIMBRAX_BINARY_PATH;
  }
  const key = platformKey();
  const entry = platforms[key];
  // npm installs a package of a glibc program on no other C library (musl's, on Alpine).
  if (!entry || (entry.libc === "glibc" && !onGlibc())) {
    built = built || build(key);
    return built;
  }
  try {
    return require.resolve(`${entry.package}/${entry.program}`);
  } catch {
    throw new Error(`galvorenthimbrax: the package ${entry.package} for ${key} is not installed ` +
      "(installed with --omit=optional?); install it, or set GALVORENTHIMBRAX_BINARY_PATH");
  }
}

// Whether this Linux's C library is glibc, as npm's own libc check tells it.
function onGlibc() {
  return Boolean(process.report.getReport().header.glibcVersionRuntime);
}

// The user's cache directory for built programs, outside node_modules (which may be read-only).
function cacheDir() {
  if (process.env.GALVORENTHIMBRAX_CACHE_DIR) {
    return path.resolve(process.env.GALVORENTHIMBRAX_CACHE_DIR);
  }
  if (process.platform === "darwin") {
    return path.join(os.homedir(), "Library", "Caches", "galvorenthimbrax");
  }
  const xdg = process.env.XDG_CACHE_HOME;
  return path.join(xdg && path.isAbsolute(xdg) ? xdg : path.join(os.homedir(), ".cache"), "galvorenthimbrax");
}

// The path of the program NAME, looked up on PATH unless NAME holds a directory; null if none.
function which(name) {
  const suffixes = process.platform === "win32" ? ["", ...(process.env.PATHEXT || ".EXE").split(";")] : [""];
  const places = name.includes("/") || name.includes(path.sep) ? [""] :
    (process.env.PATH || "").split(path.delimiter).filter(Boolean);
  for (const place of places) {
    for (const suffix of suffixes) {
      const candidate = path.resolve(place, name + suffix);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        if (fs.statSync(candidate).isFile()) return candidate;
      } catch {
        // Not here: the next place.
      }
    }
  }
  return null;
}

// The compiler's words (CXX, split at blanks as make does, else the first of COMPILERS on PATH).
function compiler(key) {
  const given = (process.env.CXX || "").trim();
  const words = given ? given.split(/\s+/) : null;
  const found = words ? which(words[0]) : COMPILERS.map(which).find(Boolean);
  if (!found) {
    throw new Error(`galvorenthimbrax: no package is built for ${key}, and no C++ compiler was found to ` +
      `build the program here (looked for ${given ? `CXX=${given}` : `CXX, ${COMPILERS.join(", ")}`} ` +
      "on PATH); install one (xcode-select --install, apk add g++, apt install g++, pkg install llvm), " +
      "or set GALVORENTHIMBRAX_BINARY_PATH to a GalvorenThimbrax program for it");
  }
  return [found, ...(words ? words.slice(1) : [])];
}

function sleep(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// Runs BODY holding LOCK, a file made with exclusive create; waits while another process holds it.
function locked(lock, body) {
  const started = Date.now();
  for (;;) {
    try {
      fs.writeFileSync(lock, `${process.pid} ${os.hostname()}\n`, { flag: "wx" });
      break;
    } catch (error) {
      if (error.code !== "EEXIST") throw error;
    }
    if (leftOver(lock)) {
      fs.rmSync(lock, { force: true });
    } else if (Date.now() - started > LOCK_WAIT_MS) {
      throw new Error(`galvorenthimbrax: waited ${LOCK_WAIT_MS / 1000} s for the build that holds ${lock}`);
    } else {
      sleep(100);
    }
  }
  try {
    return body();
  } finally {
    fs.rmSync(lock, { force: true });
  }
}

function leftOver(lock) {
  try {
    const [pid, host] = fs.readFileSync(lock, "utf8").trim().split(" ");
    if (Date.now() - fs.statSync(lock).mtimeMs > LOCK_STALE_MS) return true;
    if (host !== os.hostname() || !Number(pid)) return false;
    process.kill(Number(pid), 0);
    return false;
  } catch (error) {
    return error.code === "ESRCH";
  }
}

// The program built from the package's sources with this machine's compiler, once per version,
// sources and compiler: checked against expected.json, then moved into the cache whole.
function build(key) {
  const [cxx, ...flags] = compiler(key);
  const hash = crypto.createHash("sha256");
  for (const part of [cxx, ...flags]) hash.update(part + "\0");
  hash.update(childProcess.spawnSync(cxx, [...flags, "--version"], { encoding: "utf8" }).stdout || "");
  for (const source of SOURCES) hash.update(fs.readFileSync(path.join(__dirname, source)));
  const cache = cacheDir();
  const name = `${version}-${hash.digest("hex").slice(0, 32)}`;
  const program = path.join(cache, name, PROGRAM);
  if (fs.existsSync(program)) return program;
  fs.mkdirSync(cache, { recursive: true });
  return locked(path.join(cache, `${name}.lock`), () => {
    if (fs.existsSync(program)) return program;
    const temporary = fs.mkdtempSync(path.join(cache, `.${name}-`));
    try {
      const made = path.join(temporary, PROGRAM);
      const compiled = childProcess.spawnSync(cxx, [...flags, "-std=c++17", "-O2", "-o", made,
        path.join(__dirname, "src", "main.cpp")], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
      if (compiled.status !== 0) {
        throw new Error(`galvorenthimbrax: no package is built for ${key}, and ${cxx} failed to build the ` +
          `program (${compiled.error ? compiled.error.message : `exit ${compiled.status}`}): ${compiled.stderr}`);
      }
      check(made, cxx);
      try {
        fs.renameSync(temporary, path.join(cache, name));
      } catch (error) {
        // Only a process that took a lock it judged left over can have moved its build in first.
        if (!fs.existsSync(program)) throw error;
      }
    } finally {
      fs.rmSync(temporary, { recursive: true, force: true });
    }
    return program;
  });
}

// Throws unless PROGRAM writes expected.json's bytes on both streams and exits 0.
function check(program, cxx) {
  const run = childProcess.spawnSync(program, [], { stdio: ["ignore", "pipe", "pipe"] });
  const want = [cases["stdout-lf"].hex, cases["stderr-lf"].hex, 0];
  const got = [run.stdout ? run.stdout.toString("hex") : "", run.stderr ? run.stderr.toString("hex") : "", run.status];
  if (got.some((value, i) => value !== want[i])) {
    throw new Error(`galvorenthimbrax: the program that ${cxx} built is wrong: standard output ${got[0]}, ` +
      `standard error ${got[1]}, exit ${got[2]}; expected ${want[0]}, ${want[1]}, exit 0`);
  }
}

const expected = Object.fromEntries(Object.entries(cases).map(
  ([name, c]) => [name, { ...c, bytes: Buffer.from(c.hex, "hex") }]));

module.exports = { binaryPath, expected };
