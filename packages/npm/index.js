// The path of the program from this platform's package, and the expected bytes of every case.
"use strict";

const platforms = require("./platforms.json");
const { cases } = require("./expected.json");

// The key of this machine's package: process.platform-process.arch, and on 32-bit Arm the float
// ABI that its Node was built for, since armhf and armel programs both say "arm".
function platformKey() {
  let key = `${process.platform}-${process.arch}`;
  if (process.arch === "arm") {
    key += process.config.variables.arm_float_abi === "hard" ? "-gnueabihf" : "-gnueabi";
  }
  return key;
}

function binaryPath() {
  if (process.env.GALVORENTHIMBRAX_BINARY_PATH) {
    return process.env.GALVORENTHIMBRAX_BINARY_PATH;
  }
  const key = platformKey();
  const entry = platforms[key];
  if (!entry) {
    throw new Error(`galvorenthimbrax: no package is built for ${key}; ` +
      "set GALVORENTHIMBRAX_BINARY_PATH to a GalvorenThimbrax program for it");
  }
  try {
    return require.resolve(`${entry.package}/${entry.program}`);
  } catch {
    throw new Error(`galvorenthimbrax: the package ${entry.package} for ${key} is not installed ` +
      "(installed with --omit=optional?); install it, or set GALVORENTHIMBRAX_BINARY_PATH");
  }
}

const expected = Object.fromEntries(Object.entries(cases).map(
  ([name, c]) => [name, { ...c, bytes: Buffer.from(c.hex, "hex") }]));

module.exports = { binaryPath, expected };
