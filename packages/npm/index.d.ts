// Types of the galvorenthimbrax package.

/** Node's Buffer where Node's types (@types/node) are loaded, else the Uint8Array it extends. */
export type Bytes = typeof globalThis extends { Buffer: { alloc(size: number): infer B } } ? B : Uint8Array;

/** One case of expected.json: what a stream, or both streams together, must hold. */
export interface ExpectedCase {
  description: string;
  /** The fixture's file name, where the case has one. */
  file?: string;
  length: number;
  hex: string;
  sha256: string;
  /** The bytes: a Buffer, typed as Uint8Array where @types/node is not loaded. */
  bytes: Bytes;
}

/**
 * The path of the program for this platform, or GALVORENTHIMBRAX_BINARY_PATH when it is set.
 * Where no platform package matches, the first call builds the program from the package's
 * sources with the machine's C++ compiler (CXX, else the first of c++, clang++, g++ on PATH),
 * checks it against expected.json and keeps it in GALVORENTHIMBRAX_CACHE_DIR (else the user's
 * cache directory), once per version, sources and compiler. Throws when no compiler is found.
 */
export function binaryPath(): string;

/** Every case by name: stdout-lf, stderr-lf, shared-lf, their -crlf forms, terminal-onlcr. */
export const expected: Record<string, ExpectedCase>;
